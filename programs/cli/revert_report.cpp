/*
 * Turns the events of a revert into lines for people: refusals go to standard error, the fate of
 * the appended data to standard output, and kinds without a case here to the held console_report.
 */
#include "cli/revert_report.hpp"

#include "cli/standard_output.hpp"

namespace arcpatch {

void revert_report::told(const arcpatch_event& event) {
  switch (event.kind) {
    case ARCPATCH_EVENT_VERDICT:
      if (event.verdict == ARCPATCH_VERDICT_CANNOT_REVERT ||
          event.verdict == ARCPATCH_VERDICT_OLD_DATA_COMPACTED) {
        // Lines gathered so far go out first, so that on a shared terminal or log the refusal
        // follows them.
        flush_out();
        write_err("arcpatch: " + patch_name_ + ": " + event.reason + "\n");
      }
      return;
    case ARCPATCH_EVENT_TAIL_CUT:
      return tail_cut(event);
    case ARCPATCH_EVENT_LEFT_UNREFERENCED:
      return left_unreferenced(event);
    case ARCPATCH_EVENT_RECORD_RESTORED:
      return;
    default:
      return run_.told(event);
  }
}

void revert_report::tail_cut(const arcpatch_event& cut) {
  // Here size_bytes is the length before the cut and old_size the one after.
  write_out(patch_name_ + ": " + archive_name_ + (dry_run_ ? " would be" : " is") + " cut from " +
            std::to_string(cut.size_bytes) + " to " + std::to_string(cut.old_size) +
            " bytes: the new data it appended ended it\n");
}

void revert_report::left_unreferenced(const arcpatch_event& left) {
  if (left.count == 0) return;
  write_out(patch_name_ + ": " + std::to_string(left.bytes) + " bytes of the new data of " +
            std::to_string(left.count) + (left.count == 1 ? " entry" : " entries") +
            (dry_run_ ? " would stay" : " stay") + " in " + archive_name_ + ", unreferenced\n");
}

}  // namespace arcpatch
