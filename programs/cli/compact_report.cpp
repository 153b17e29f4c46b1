/*
 * Gathers a line for each moved entry, when those are asked for, and prints them below the summary
 * of the plan. The moves must be told before the plan, since the plan prints what has been
 * gathered and then empties it. A recovery is reported apart, as soon as it is told.
 */
#include "cli/compact_report.hpp"

#include "cli/console_report.hpp"
#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

std::string entries_words(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

}  // namespace

void compact_report::told(const arcpatch_event& event) {
  if (event.kind == ARCPATCH_EVENT_RECOVERED) report_recovery(archive_name_, event.recovery);
  if (event.kind == ARCPATCH_EVENT_ENTRY_MOVED && show_entries_) moved(event);
  if (event.kind == ARCPATCH_EVENT_COMPACTION_PLANNED) planned(event);
}

void compact_report::planned(const arcpatch_event& plan) {
  // A plan that moves entries but gives back no bytes still gets its summary, so both must be zero
  // here.
  if (plan.bytes == 0 && plan.count == 0) {
    write_out(
        "Nothing to compact: the data area holds no unreferenced bytes but alignment "
        "padding\n");
  } else {
    std::string verb = dry_run_ ? "Would give back " : "Giving back ";
    std::string moves = dry_run_ ? " and move " : " and moving ";
    std::string length = to_output_ ? ": the copy is " + std::to_string(plan.size_bytes)
                                    : ", the archive cut from " + std::to_string(plan.old_size) +
                                          " to " + std::to_string(plan.size_bytes);
    // For 4096 bytes and one entry: "Giving back 4096 bytes and moving 1 entry, the archive cut
    // from 10000 to 5904 bytes".
    write_out(verb + std::to_string(plan.bytes) + " bytes" + moves + entries_words(plan.count) +
              length + " bytes\n" + entry_lines_);
  }
  entry_lines_.clear();
  check_output(archive_name_);
}

void compact_report::moved(const arcpatch_event& entry) {
  entry_lines_ += "entry " + std::to_string(entry.entry) + ": " + std::to_string(entry.size_bytes) +
                  " bytes from offset " + std::to_string(entry.old_offset) + " to " +
                  std::to_string(entry.offset) + "\n";
}

}  // namespace arcpatch
