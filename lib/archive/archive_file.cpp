#include "archive/archive_file.hpp"

#include "archive/journal_path.hpp"
#include "common/failure.hpp"

namespace arcpatch {
namespace {

platform::open_mode open_mode_for(archive_access access) {
  switch (access) {
    case archive_access::read:
      return platform::open_mode::read;
    case archive_access::update:
      return platform::open_mode::update;
    case archive_access::update_dry_run:
      return platform::open_mode::read_if_updatable;
  }
  return platform::open_mode::read;
}

}  // namespace

archive_file open_archive(const std::filesystem::path& path, archive_access access,
                          output_guard& guard) {
  if (path.empty()) throw failure("", "the archive path is empty");
  platform::file archive = platform::file::open(path, open_mode_for(access));
  platform::file_info info = archive.info();
  if (!info.regular) throw failure(archive.name(), "not a regular file");
  archive_paths paths{path, journal_path_for(path)};
  guard.archive_opened({info.identity, platform::identity_at(paths.journal)});
  bool locked =
      access == archive_access::read ? archive.try_lock_shared() : archive.try_lock_exclusive();
  if (!locked) throw failure(archive.name(), "in use by another run of arcpatch");
  // Until the lock was taken another run could change the archive (the guard's caller may make
  // one itself): its length is looked at again, now that no run can.
  info = archive.info();
  return {std::move(archive), info, std::move(paths)};
}

}  // namespace arcpatch
