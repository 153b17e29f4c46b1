/*
 * Opens a regular file for reading and takes a shared lock on it, returning the handle together
 * with its file info.
 */
#include "archive/shared_archive.hpp"

#include "common/failure.hpp"

namespace arcpatch {

shared_archive open_shared_archive(const std::filesystem::path& path) {
  // No file is open yet to supply a name, so the failure carries an empty one.
  if (path.empty()) throw failure("", "the archive path is empty");
  platform::file archive = platform::file::open(path, platform::open_mode::read);
  platform::file_info info = archive.info();
  if (!info.regular) throw failure(archive.name(), "not a regular file");
  if (!archive.try_lock_shared())
    throw failure(archive.name(), "in use by another run of arcpatch");
  return {std::move(archive), info};
}

}  // namespace arcpatch
