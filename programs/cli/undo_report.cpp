/*
 * Reports an undo: a recovery goes to report_recovery, a plan becomes one line on standard output.
 */
#include "cli/undo_report.hpp"

#include "cli/console_report.hpp"
#include "cli/standard_output.hpp"

namespace arcpatch {

void undo_report::told(const arcpatch_event& event) const {
  if (event.kind == ARCPATCH_EVENT_RECOVERED) report_recovery(archive_name_, event.recovery);
  if (event.kind == ARCPATCH_EVENT_UNDO_PLANNED) planned(event);
}

void undo_report::planned(const arcpatch_event& plan) const {
  // With size_bytes 900 and old_size 1000 the archive is "grown back from 900 to 1000".
  write_out(std::string(dry_run_ ? "Would undo" : "Undoing") + " the last run: " +
            std::to_string(plan.bytes) + " bytes put back in " + std::to_string(plan.count) +
            (plan.count == 1 ? " place" : " places") + ", the archive " +
            (plan.old_size > plan.size_bytes ? "grown back from " : "cut from ") +
            std::to_string(plan.size_bytes) + " to " + std::to_string(plan.old_size) + " bytes\n");
  // write_out may only gather the line; this forces it out, and throws if that fails, before told
  // returns.
  check_output(archive_name_);
}

}  // namespace arcpatch
