/*
 * Prints the verdicts of an apply itself and hands the events it has no lines for to the
 * console_report it holds. A refusing verdict sets refused_, which the identity event reads, so an
 * identity event told before any refusal prints nothing. The flag is never cleared, so an object
 * serves one apply.
 */
#include "cli/apply_report.hpp"

#include <cstdio>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

std::string fingerprint_text(std::uint64_t fingerprint) {
  // Sixteen hex digits and the terminating null: 255 becomes 00000000000000ff.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fingerprint));
  return hex;
}

}  // namespace

void apply_report::told(const arcpatch_event& event) {
  switch (event.kind) {
    case ARCPATCH_EVENT_VERDICT:
      return verdict(event);
    case ARCPATCH_EVENT_IDENTITY_DIFFERS:
      return identity_differs(event);
    case ARCPATCH_EVENT_NOTHING_TO_APPLY:
      return nothing_to_apply();
    default:
      return run_.told(event);
  }
}

void apply_report::verdict(const arcpatch_event& entry) {
  if (show_verdicts_) {
    std::string release = entry.name != nullptr ? std::string(" (release ") + entry.name + ")" : "";
    write_out("entry " + std::to_string(entry.entry) + ": " + entry.text + release + "\n");
  }
  // A refusal is told even when verdicts are not shown.
  if (entry.verdict != ARCPATCH_VERDICT_DOES_NOT_MATCH) return;
  refused_ = true;
  // Lines already written to standard output go out ahead of the refusal, which keeps their order
  // where both streams share a terminal.
  flush_out();
  write_err("arcpatch: " + patch_name_ + ": " + entry.reason + "\n");
}

void apply_report::identity_differs(const arcpatch_event& made_for) {
  // Said only beside the entries that refuse the patch: it tells why they may hold other data.
  if (!refused_) return;
  flush_out();
  write_err("arcpatch: " + patch_name_ + ": made for " + made_for.name + " of " +
            std::to_string(made_for.count) + " entries (fingerprint " +
            fingerprint_text(made_for.fingerprint) + "), but " + archive_name_ + " has " +
            std::to_string(made_for.archive_entries) + " entries (fingerprint " +
            fingerprint_text(made_for.archive_fingerprint) + ")\n");
}

void apply_report::nothing_to_apply() {
  write_out(patch_name_ + ": every entry holds its new data already: " + archive_name_ +
            (dry_run_ ? " would not change\n" : " is unchanged\n"));
}

}  // namespace arcpatch
