#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_guard.hpp"
#include "patch_run/replacements.hpp"
#include "patch_run/run_observer.hpp"

namespace arcpatch {

// An entry's record set back to where its caller has found the entry's earlier data.
struct restored_record {
  std::int32_t index = 0;
  std::int32_t size = 0;
  std::int32_t offset = 0;
};

struct run_settings {
  std::filesystem::path archive;
  std::filesystem::path replacement_directory;  // empty: the working directory
  bool dry_run = false;                         // every check and every read, but no write
  // Whether the run records itself in the archive's journal, so that a run cut off at any
  // moment is taken back by the next one, and the last run can be undone.
  bool journal = true;
  // Whether a replacement that holds its entry's data already, byte for byte, is left alone.
  bool skip_unchanged = false;
  // Asked at each point where the run, or the recovery it makes first, can still stop and undo
  // everything: the number of a signal that asks it to stop, or 0 to go on. Never asked once
  // writes inside the original archive have begun, the recovery's included, so a stop request
  // then waits for them to complete.
  std::function<int()> stop_requested;
  // How messages name where the replacements come from, in place of their directory: empty
  // names each by its path.
  std::string replacement_source;
  // Entries whose replacement goes over the entry's data where it lies, marker or none: bytes
  // that a movie once overwrote, put back. In increasing order.
  std::vector<std::int32_t> in_place;
  // Records set once the replacements are placed, with no data written: the caller has checked
  // that each points at the data it should, below the archive's end.
  std::vector<restored_record> restored;
  // The archive's length once the run completes, shorter than it is: its tail is cut off after
  // the writes in place. The caller has checked that no record as the run leaves the table
  // points at a byte past it. Only with the journal, which keeps the bytes cut off.
  std::optional<std::int64_t> cut_to;
  // Whether run_started is told the bytes the replacement files hold: one more look at each
  // file, which only a caller that shows how many bytes are to come needs.
  bool measure_replacements = false;
  // Given: the replacements, in index order and each below the entry count, in place of the
  // directory's files. A dry run's streams are given here, which write no file.
  std::optional<std::vector<replacement>> replacements;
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
