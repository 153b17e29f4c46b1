#pragma once

#include <filesystem>
#include <optional>

#include "platform/file.hpp"

namespace arcpatch {

// How a mode holds the archive.
enum class archive_access {
  // Read only, under a shared lock: modes that read it (listing, extraction) may run side by
  // side, but a patch run, which takes the lock exclusively, can neither start nor be under way.
  read,
  // For update, under the exclusive lock: a patch run, an undo.
  update,
  // Read only, but refused wherever an update would be, under the exclusive lock: a dry run
  // meets what the real run would, and changes nothing.
  update_dry_run,
};

// The files that make up an archive on the disk: the archive, and whatever lies under the name
// of its journal.
struct archive_files {
  platform::file_identity archive;
  std::optional<platform::file_identity> journal;  // none when nothing lies there
};

// Told of the archive's files as a mode opens the archive, before the mode goes on.
class output_guard {
 public:
  virtual ~output_guard() = default;
  // The archive is open, not yet locked, and nothing has been read from it or its journal, nor
  // written. A caller that must not go on with these files (its own output goes into one of
  // them, say) throws arcpatch::failure.
  virtual void archive_opened(const archive_files& /*files*/) {}
};

// Where the archive and its journal lie, worked out once as the archive is opened, so that every
// step of a mode finds the same journal without looking through links again.
struct archive_paths {
  std::filesystem::path archive;  // as the caller named it
  std::filesystem::path journal;  // as journal_path_for puts it
};

// The archive as a mode holds it. The file's name() is the archive's name in messages.
struct archive_file {
  platform::file file;
  platform::file_info info;
  archive_paths paths;
};

// The one way every mode opens the archive. Refuses an empty path, anything but a regular file,
// what `guard` refuses, and an archive whose lock another run holds.
archive_file open_archive(const std::filesystem::path& path, archive_access access,
                          output_guard& guard);

}  // namespace arcpatch
