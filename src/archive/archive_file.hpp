#pragma once

#include <filesystem>

#include "platform/file.hpp"

namespace arcpatch {

// The archive as a mode that may change it holds it.
struct archive_file {
  platform::file file;
  platform::file_info info;
};

// Opens the archive for update, or only for reading where `read_only` (but refused wherever an
// update would be). Refuses anything but a regular file.
archive_file open_archive_file(const std::filesystem::path& path, bool read_only);

// Takes the lock that keeps every other run of the tool out for as long as the file is open;
// refuses an archive that another run holds.
void lock_archive(archive_file& archive);

}  // namespace arcpatch
