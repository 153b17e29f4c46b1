#pragma once

#include <filesystem>
#include <functional>

#include "journal/journal_guard.hpp"

namespace arcpatch {

struct undo_settings {
  std::filesystem::path archive;
  bool dry_run = false;  // check that the last run can be undone and say how, change nothing
  // Asked while the recovery and the plan read, after each of them and just before the first
  // write: the number of a signal that asks the undo to stop, or 0 to go on. Never asked once
  // the undo has begun to write, nor while the recovery writes, so a stop request then waits for
  // them to complete.
  std::function<int()> stop_requested;
};

class undo_observer : public archive_observer {
 public:
  // The last run can be undone like this; on a dry run nothing more happens.
  virtual void undo_planned(const undo_plan& /*plan*/) {}
};

// Takes back the last run that completed on the archive, while the archive is exactly as that
// run left it. Throws arcpatch::failure, the archive unchanged, when it cannot, and
// failure::interrupted, the archive and its journal unchanged, when asked to stop.
void undo_last_run(const undo_settings& settings, undo_observer& observer);

}  // namespace arcpatch
