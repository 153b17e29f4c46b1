/*
 * Opens an archive and, as a separate step, locks it; opening alone keeps no other run out.
 */
#include "archive/archive_file.hpp"

#include "common/failure.hpp"

namespace arcpatch {

archive_file open_archive_file(const std::filesystem::path& path, bool read_only) {
  if (path.empty()) throw failure("", "the archive path is empty");
  platform::file archive = platform::file::open(
      path, read_only ? platform::open_mode::read_if_updatable : platform::open_mode::update);
  // Asked of the open handle, not the path, so the check and the returned info describe the very
  // file held.
  platform::file_info info = archive.info();
  if (!info.regular) throw failure(archive.name(), "not a regular file");
  return {std::move(archive), info};
}

void lock_archive(archive_file& archive) {
  if (!archive.file.try_lock_exclusive()) {
    throw failure(archive.file.name(), "in use by another run of arcpatch");
  }
}

}  // namespace arcpatch
