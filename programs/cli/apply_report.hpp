#pragma once

#include <string>
#include <utility>

#include "cli/console_report.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_run/run_forwarding.hpp"

namespace arcpatch {

// Prints an apply: on a dry run or when asked, each entry's verdict on standard output; each
// entry that refuses the patch, and what the patch was made for when that is another archive, on
// standard error; then the lines of its patch run, as console_report prints those of any run.
class apply_report : public run_forwarding<patch_file::apply_observer> {
 public:
  apply_report(bool show_plan, bool dry_run, progress_line& progress, std::string patch_name,
               std::string archive_name)
      // The base only keeps the reference to run_, which it calls once the run has begun.
      : run_forwarding(run_),
        show_verdicts_(show_plan || dry_run),
        dry_run_(dry_run),
        run_(show_plan || dry_run, progress, archive_name),
        patch_name_(std::move(patch_name)),
        archive_name_(std::move(archive_name)) {}

  void entry_checked(const patch_file::patch_entry& entry, patch_file::entry_verdict verdict,
                     std::int64_t held) override;
  void identity_differs(const patch_file::patch_header& made_for, std::int32_t entry_count,
                        std::uint64_t fingerprint) override;
  void nothing_to_apply() override;

 private:
  bool show_verdicts_;
  bool dry_run_;
  bool refused_ = false;  // some entry does not match
  console_report run_;
  std::string patch_name_;
  std::string archive_name_;
};

}  // namespace arcpatch
