#pragma once

#include <filesystem>

#include "platform/file.hpp"

namespace arcpatch {

// An archive opened only for reading, under a shared lock: modes that read it may run side by
// side, but a patch run, which takes the lock exclusively, can neither start nor be under way
// while this lives.
struct shared_archive {
  platform::file file;
  platform::file_info info;
};

// Opens the archive for reading and takes its shared lock. Refuses anything but a regular file,
// and an archive that a patch run holds. Every mode that only reads the archive comes through
// here before it reads a byte of it.
shared_archive open_shared_archive(const std::filesystem::path& path);

}  // namespace arcpatch
