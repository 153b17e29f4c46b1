#include "cli/undo_report.hpp"

#include "cli/console_report.hpp"
#include "cli/output_refusal.hpp"
#include "cli/standard_output.hpp"

namespace arcpatch {

void undo_report::archive_opened(const archive_files& files) {
  progress_.phase(progress_phase::checking);
  refuse_output_into(archive_name_, files);
}

void undo_report::recovering() { progress_.phase(progress_phase::recovering); }

void undo_report::recovered(recovery_outcome outcome) {
  report_recovery(archive_name_, outcome);
  progress_.phase(progress_phase::checking);
}

void undo_report::undo_planned(const undo_plan& plan) {
  std::int64_t bytes = 0;
  for (const journal_range& range : plan.ranges) bytes += range.length;
  write_out(std::string(dry_run_ ? "Would undo" : "Undoing") +
            " the last run: " + std::to_string(bytes) + " bytes put back in " +
            std::to_string(plan.ranges.size()) + (plan.ranges.size() == 1 ? " place" : " places") +
            ", the archive cut from " + std::to_string(plan.length) + " to " +
            std::to_string(plan.original_length) + " bytes\n");
  check_output(archive_name_);
  progress_.start(plan.ranges.size(), bytes);
  if (!dry_run_) progress_.phase(progress_phase::undoing);
}

}  // namespace arcpatch
