#include "cli/apply_report.hpp"

#include <cstdio>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

const char* verdict_text(patch_file::entry_verdict verdict) {
  switch (verdict) {
    case patch_file::entry_verdict::apply:
      return "apply";
    case patch_file::entry_verdict::already_applied:
      return "already applied";
    case patch_file::entry_verdict::does_not_match:
      break;
  }
  return "does not match";
}

std::string fingerprint_text(std::uint64_t fingerprint) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fingerprint));
  return hex;
}

}  // namespace

void apply_report::entry_checked(const patch_file::patch_entry& entry,
                                 patch_file::entry_verdict verdict, std::int64_t held) {
  std::string label = "entry " + std::to_string(entry.index);
  if (show_verdicts_) write_out(label + ": " + verdict_text(verdict) + "\n");
  if (verdict != patch_file::entry_verdict::does_not_match) return;
  refused_ = true;
  std::string what =
      held < 0 ? label + " is not in the archive, whose entries end before it"
               : label + " holds " + std::to_string(held) +
                     " bytes that this patch was not made from (another version of the game, "
                     "or another patch changed it)";
  flush_out();
  write_err("arcpatch: " + patch_name_ + ": " + what + "\n");
}

void apply_report::identity_differs(const patch_file::patch_header& made_for,
                                    std::int32_t entry_count, std::uint64_t fingerprint) {
  // Said only beside the entries that refuse the patch: it tells why they may hold other data.
  if (!refused_) return;
  flush_out();
  write_err("arcpatch: " + patch_name_ + ": made for " + made_for.archive_name + " of " +
            std::to_string(made_for.archive_entry_count) + " entries (fingerprint " +
            fingerprint_text(made_for.archive_fingerprint) + "), but " + archive_name_ + " has " +
            std::to_string(entry_count) + " entries (fingerprint " + fingerprint_text(fingerprint) +
            ")\n");
}

void apply_report::nothing_to_apply() {
  write_out(patch_name_ + ": every entry holds its new data already: " + archive_name_ +
            (dry_run_ ? " would not change\n" : " is unchanged\n"));
}

}  // namespace arcpatch
