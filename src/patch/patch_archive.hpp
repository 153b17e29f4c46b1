#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "journal/journal_guard.hpp"
#include "patch/run_observer.hpp"

namespace arcpatch {

struct run_settings {
  std::filesystem::path archive;
  std::filesystem::path replacement_directory;  // empty: the working directory
  bool dry_run = false;                         // every check and every read, but no write
  // Whether the run records itself in the archive's journal, so that a run cut off at any
  // moment is taken back by the next one, and the last run can be undone.
  bool journal = true;
  // Whether a replacement that holds its entry's data already, byte for byte, is left alone.
  bool skip_unchanged = false;
  // Asked at each point where the run can still stop and undo everything: the number of a
  // signal that asks it to stop, or 0 to go on. Never asked once writes inside the original
  // archive have begun, so a stop request then waits for them to complete.
  std::function<int()> stop_requested;
  // How messages name where the replacements come from, in place of their directory: empty
  // names each by its path.
  std::string replacement_source;
};

// Puts every replacement found for the archive's entries into the archive, or none. On failure
// it throws arcpatch::failure after undoing what it can: the archive is then byte for byte what
// it was, unless the failure's state says that bytes inside the original archive may differ.
void patch_archive(const run_settings& settings, run_observer& observer);

// The same run on the archive that open_and_recover gave the caller, whose lock it still holds:
// nothing can change the archive between the caller's own checks and the run.
void patch_guarded_archive(const run_settings& settings, run_observer& observer,
                           guarded_archive opened);

}  // namespace arcpatch
