#pragma once

#include <filesystem>

#include "journal/journal_guard.hpp"

namespace arcpatch {

struct undo_settings {
  std::filesystem::path archive;
  bool dry_run = false;  // check that the last run can be undone and say how, change nothing
};

class undo_observer : public archive_observer {
 public:
  // The last run can be undone like this; on a dry run nothing more happens.
  virtual void undo_planned(const undo_plan& plan) = 0;
};

// Takes back the last run that completed on the archive, while the archive is exactly as that
// run left it. Throws arcpatch::failure, the archive unchanged, when it cannot.
void undo_last_run(const undo_settings& settings, undo_observer& observer);

}  // namespace arcpatch
