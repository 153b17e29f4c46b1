#pragma once

#include <string>
#include <utility>

#include "cli/progress_line.hpp"
#include "journal/undo_run.hpp"

namespace arcpatch {

// Prints what an undo does, or on a dry run what it would do, on standard output.
class undo_report : public undo_observer {
 public:
  undo_report(std::string archive_name, bool dry_run, progress_line& progress)
      : archive_name_(std::move(archive_name)), dry_run_(dry_run), progress_(progress) {}

  void archive_opened(const archive_files& files) override;
  void recovering() override;
  void recovered(recovery_outcome outcome) override;
  // The line is out before the archive changes: a script never gets an undone archive whose
  // report it did not see.
  void undo_planned(const undo_plan& plan) override;

 private:
  std::string archive_name_;
  bool dry_run_;
  progress_line& progress_;
};

}  // namespace arcpatch
