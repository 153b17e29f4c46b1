#pragma once

#include <string>
#include <utility>

#include "cli/console_report.hpp"
#include "patch_file/patch_revert.hpp"
#include "patch_run/run_forwarding.hpp"

namespace arcpatch {

// Prints a revert: each entry that refuses it on standard error; how much appended data is left
// behind, unreferenced; then the lines of its patch run, as console_report prints those of any
// run. A record restored gets no line: the lines of its run, and with -v the plan, say what a
// person needs of it.
class revert_report : public run_forwarding<patch_file::revert_observer> {
 public:
  revert_report(bool show_plan, bool dry_run, progress_line& progress, std::string patch_name,
                std::string archive_name)
      // The base only keeps the reference to run_, which it calls once the run has begun.
      : run_forwarding(run_),
        dry_run_(dry_run),
        run_(show_plan || dry_run, progress, archive_name),
        patch_name_(std::move(patch_name)),
        archive_name_(std::move(archive_name)) {}

  void entry_refused(const patch_file::patch_entry& entry, const std::string& why) override;
  void left_unreferenced(std::int64_t bytes, std::size_t entries) override;

 private:
  bool dry_run_;
  console_report run_;
  std::string patch_name_;
  std::string archive_name_;
};

}  // namespace arcpatch
