#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

#include "cli/console_report.hpp"

namespace arcpatch {

// Prints a revert: each entry that refuses it on standard error; how much appended data is left
// behind, unreferenced; then the lines of its patch run, as console_report prints those of any
// run. A record restored gets no line: the lines of its run, and with -v the plan, say what a
// person needs of it.
class revert_report {
 public:
  revert_report(bool show_plan, bool dry_run, progress_line& progress, std::string patch_name,
                std::string archive_name)
      : dry_run_(dry_run),
        run_(show_plan || dry_run, progress, archive_name),
        patch_name_(std::move(patch_name)),
        archive_name_(std::move(archive_name)) {}

  void told(const arcpatch_event& event);

 private:
  void tail_cut(const arcpatch_event& cut);
  void left_unreferenced(const arcpatch_event& left);

  bool dry_run_;
  console_report run_;
  std::string patch_name_;
  std::string archive_name_;
};

}  // namespace arcpatch
