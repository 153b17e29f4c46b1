#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

#include "cli/console_report.hpp"

namespace arcpatch {

// Prints an apply: on a dry run or when asked, each entry's verdict on standard output; each
// entry that refuses the patch, and what the patch was made for when that is another archive, on
// standard error; then the lines of its patch run, as console_report prints those of any run.
class apply_report {
 public:
  apply_report(bool show_plan, bool dry_run, progress_line& progress, std::string patch_name,
               std::string archive_name)
      : show_verdicts_(show_plan || dry_run),
        dry_run_(dry_run),
        run_(show_plan || dry_run, progress, archive_name),
        patch_name_(std::move(patch_name)),
        archive_name_(std::move(archive_name)) {}

  void told(const arcpatch_event& event);

 private:
  void verdict(const arcpatch_event& entry);
  void identity_differs(const arcpatch_event& made_for);
  void nothing_to_apply();

  bool show_verdicts_;
  bool dry_run_;
  bool refused_ = false;  // some entry does not match
  console_report run_;
  std::string patch_name_;
  std::string archive_name_;
};

}  // namespace arcpatch
