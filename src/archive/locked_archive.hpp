#pragma once

#include <filesystem>

#include "platform/file.hpp"

namespace arcpatch {

// The archive, opened and held against every other run of the tool for as long as this lives.
struct locked_archive {
  platform::file file;
  platform::file_info info;
};

// Opens the archive for update, or only for reading where `read_only` (but refused wherever an
// update would be), and takes its lock. Refuses anything but a regular file, and an archive that
// another run holds.
locked_archive open_locked_archive(const std::filesystem::path& path, bool read_only);

}  // namespace arcpatch
