/*
 * Opens the archive, turns away anything but a regular file, then takes the exclusive lock and
 * returns the handle with its file info.
 */
#include "archive/locked_archive.hpp"

#include "common/failure.hpp"

namespace arcpatch {

locked_archive open_locked_archive(const std::filesystem::path& path, bool read_only) {
  if (path.empty()) throw failure("", "the archive path is empty");
  platform::file archive = platform::file::open(
      path, read_only ? platform::open_mode::read_if_updatable : platform::open_mode::update);
  platform::file_info info = archive.info();
  if (!info.regular) throw failure(archive.name(), "not a regular file");
  if (!archive.try_lock_exclusive()) {
    throw failure(archive.name(), "in use by another run of arcpatch");
  }
  // The handle is moved out, so the caller ends up owning the one the lock was taken through.
  return {std::move(archive), info};
}

}  // namespace arcpatch
