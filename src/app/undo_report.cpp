/*
 * Tells the user what an undo puts back, before the counts can be seen in the archive itself, and
 * hands the opened archive and any recovery outcome to shared helpers.
 */
#include "app/undo_report.hpp"

#include "app/console_report.hpp"
#include "app/output_refusal.hpp"
#include "app/standard_output.hpp"

namespace arcpatch {

void undo_report::archive_opened(const archive_files& files) {
  refuse_output_into(archive_name_, files);
}

void undo_report::recovered(recovery_outcome outcome) { report_recovery(archive_name_, outcome); }

void undo_report::undo_planned(const undo_plan& plan) {
  std::int64_t bytes = 0;
  // Ranges of 4096 and 512 bytes read as "4608 bytes put back in 2 places".
  for (const journal_range& range : plan.ranges) bytes += range.length;
  write_out(std::string(dry_run_ ? "Would undo" : "Undoing") +
            " the last run: " + std::to_string(bytes) + " bytes put back in " +
            std::to_string(plan.ranges.size()) + (plan.ranges.size() == 1 ? " place" : " places") +
            ", the archive cut from " + std::to_string(plan.length) + " to " +
            std::to_string(plan.original_length) + " bytes\n");
  check_output(archive_name_);
}

}  // namespace arcpatch
