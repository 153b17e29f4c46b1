#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/copy_buffer.hpp"
#include "patch_file/data_digest.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/run_observer.hpp"
#include "platform/file.hpp"

namespace arcpatch {
struct guarded_archive;
struct run_settings;
}  // namespace arcpatch

namespace arcpatch::patch_file {

// An apply or a revert: a patch file, the archive it goes into or comes out of.
struct staged_run_settings {
  std::filesystem::path patch;
  std::filesystem::path archive;
  bool dry_run = false;  // every check, every decoding and the run's own dry run, but no write
  // As for a patch run: the number of a signal that asks the apply or revert to stop, or 0.
  std::function<int()> stop_requested;
};

// What an apply and a revert have in common: the patch, proven when it is opened; the archive,
// opened, locked and recovered before either looks at it; and one patch run at the end that
// reads the data they decoded into a folder beside the archive, or for a dry run streamed.
class staged_run {
 protected:
  staged_run(const staged_run_settings& settings, run_observer& observer);

  // Opens, locks and recovers the archive, then runs `mode` on it as its recovery left it.
  void on_recovered_archive(const std::function<void(guarded_archive&)>& mode);

  // The patch run of the data that `run` names, on the archive that `opened` holds locked.
  void run_patch(run_settings& run, guarded_archive&& opened);

  // The digest of `size` bytes of `archive` from `offset`.
  data_digest::value digest_of(platform::file& archive, std::int64_t offset, std::int64_t size);

  void if_stop_requested(const platform::file& archive) const;

  const staged_run_settings& settings_;
  patch_reader patch_;
  std::string patch_name_;
  copy_buffer buffer_;

 private:
  run_observer& observer_;
};

}  // namespace arcpatch::patch_file
