#pragma once

#include <filesystem>
#include <string>

#include "platform/file.hpp"

namespace arcpatch::patch_file {

// A folder of the apply's own beside the archive (its real file, where a link leads to it), for
// the decoded new data that its patch run reads as replacement files: on the archive's file system,
// where the system's temporary folder may be memory, and under a name that nobody can guess, which
// only its owner can enter. It goes away with everything in it when this does, however the apply
// ends.
class staging_folder {
 public:
  explicit staging_folder(const std::filesystem::path& archive);
  ~staging_folder();
  staging_folder(const staging_folder&) = delete;
  staging_folder& operator=(const staging_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A new file `name` in the folder, for writing.
  platform::file create(const std::string& name);

 private:
  std::filesystem::path path_;
};

// Where the staging folders of applies to this archive are made: on its file system, with its
// journal.
std::filesystem::path staging_parent(const std::filesystem::path& archive);

// Takes away the folders that applies to this archive left when they were killed. Only while the
// archive's exclusive lock is held: then no apply to it is alive.
void remove_left_staging_folders(const std::filesystem::path& archive);

// Right after the lock and the recovery, whatever the apply or revert goes on to find: a dry run
// holds a shared lock, which other dry runs share, and leaves the folders alone.
void clear_left_staging(const std::filesystem::path& archive, bool dry_run);

}  // namespace arcpatch::patch_file
