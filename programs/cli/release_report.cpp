/*
 * Turns the library's events into lines on standard output for manifests, release checks and patch
 * status. The manifest report acts on a single event, while the other two collect entry indexes
 * and use them when a closing event arrives, so the entry events must come before it. Verifying
 * also needs each release's comparison event before the verdict that names that release. The
 * status report empties its lists after each patch, since one run may report on several.
 */
#include "cli/release_report.hpp"

#include <algorithm>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

std::string indexes(const std::vector<std::int32_t>& entries) {
  std::string listed;
  for (std::int32_t index : entries) {
    if (!listed.empty()) listed += ", ";
    listed += grouped(index);
  }
  return listed;
}

// A negative size on either side means that side lacks the entry. Sizes of 1200 and 1300 for entry
// 4 give "entry 4 differs: 1,200 bytes, the release had 1,300".
std::string differing_line(const arcpatch_event& entry) {
  std::string here = entry.size_bytes < 0 ? "the archive has no such entry"
                     : entry.problem != ARCPATCH_RECORD_SOUND
                         ? "its record points outside the data area"
                         : grouped(entry.size_bytes) + " bytes";
  std::string release = entry.old_size < 0 ? "no such entry" : grouped(entry.old_size);
  // The unit is said once: the release's number carries it only when the archive's side gave no
  // byte count.
  if (entry.old_size >= 0 && (entry.size_bytes < 0 || entry.problem != ARCPATCH_RECORD_SOUND)) {
    release += " bytes";
  }
  return "entry " + grouped(entry.entry) + " differs: " + here + ", the release had " + release +
         "\n";
}

}  // namespace

std::string grouped(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  std::string text = number < 0 ? "-" : "";
  for (std::size_t at = 0; at < digits.size(); ++at) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 12345 gets one at position 2, giving 12,345. Position 0 is left out so that 123 does not
    // become ,123.
    if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

void manifest_report::told(const arcpatch_event& event) const {
  if (event.kind != ARCPATCH_EVENT_MANIFEST_WRITTEN) return;
  write_out(std::string("Writing ") + event.name + ": " + grouped(event.count) +
            (event.count == 1 ? " entry, " : " entries, ") + grouped(event.size_bytes) +
            " bytes\n");
  // A script must not find a manifest whose line it never got.
  check_output(archive_name_);
}

void verify_report::told(const arcpatch_event& event) {
  switch (event.kind) {
    case ARCPATCH_EVENT_RELEASE_COMPARED:
      // Kept under the release's name for the closing verdict, which needs the release's entry
      // count and layout flag.
      releases_[event.name] = {event.archive_entries,
                               (event.flags & ARCPATCH_RELEASE_OTHER_LAYOUT) != 0};
      if (several_) {
        write_out(std::string(event.text) + ": " + grouped(event.count) +
                  (event.count == 1 ? " entry differs\n" : " entries differ\n"));
      }
      return;
    case ARCPATCH_EVENT_ENTRY_DIFFERS:
      differing_.push_back(event.entry);
      write_out(differing_line(event));
      return;
    case ARCPATCH_EVENT_ENTRY_PATCHED:
      patched_.push_back(event.entry);
      return;
    case ARCPATCH_EVENT_ARCHIVE_VERIFIED:
      return verified(event);
    default:
      return;
  }
}

void verify_report::verified(const arcpatch_event& event) const {
  // The comparison event must have been told already; at does not make up an empty record for an
  // unknown name as operator[] would.
  auto [release_entries, other_layout] = releases_.at(event.name);
  // Entries that only one side has were compared too, so the larger count is the total: 100 in the
  // release and 103 in the archive make 103.
  std::int64_t compared = std::max(release_entries, event.archive_entries);
  bool matches = (event.flags & ARCPATCH_RELEASE_MATCHES) != 0;
  std::string line = several_ ? (matches ? "release: " : "closest release: ") : "";
  line += std::string(event.text) + ": ";
  if (other_layout) line += "its entry count or skip block differs; ";
  // Patched entries are not among the differing ones, so a count of zero alone does not mean that
  // the whole archive matches the release.
  if (event.count == 0 && !patched_.empty()) {
    line += "unmodified except for the patch's entries: " + indexes(patched_);
  } else if (event.count == 0) {
    line += "all " + grouped(compared) + " entries match";
  } else {
    line += grouped(event.count) + " of " + grouped(compared) +
            " entries differ: " + indexes(differing_);
    if (!patched_.empty()) line += "; the patch's entries " + indexes(patched_) + " hold its data";
  }
  write_out(line + "\n" + grouped(event.bytes) + " bytes no entry points to\n");
}

void status_report::told(const arcpatch_event& event) {
  if (event.kind == ARCPATCH_EVENT_STATUS_ENTRY) {
    by_state_[event.verdict].push_back(event.entry);
    // Such an entry is also filed under the text in reason, so that the summary can list the
    // indexes for each other patch.
    if (event.verdict == ARCPATCH_STATE_OTHER_PATCH) by_other_[event.reason].push_back(event.entry);
  } else if (event.kind == ARCPATCH_EVENT_PATCH_STATUS) {
    patch_told(event);
  }
}

void status_report::patch_told(const arcpatch_event& event) {
  std::string line = std::string(event.name) + ": " + event.text;
  std::vector<std::string> details;
  // These details go in first because a conflicting verdict joins the first one with a plain
  // space, to read on as one phrase.
  for (const auto& [other, entries] : by_other_) {
    details.push_back("with " + other + " on " + indexes(entries));
  }
  // These two verdicts need only a count; for the others the indexes are listed by state.
  if (event.verdict == ARCPATCH_PATCH_APPLIED || event.verdict == ARCPATCH_PATCH_NOT_APPLIED) {
    details.push_back(grouped(event.count) + (event.count == 1 ? " entry" : " entries"));
  } else {
    // Looking up a state that no entry had adds an empty list, which the clearing at the end drops
    // again.
    if (!by_state_[ARCPATCH_STATE_APPLIED].empty()) {
      details.push_back("applied on " + indexes(by_state_[ARCPATCH_STATE_APPLIED]));
    }
    if (!by_state_[ARCPATCH_STATE_NOT_APPLIED].empty()) {
      details.push_back("not applied on " + indexes(by_state_[ARCPATCH_STATE_NOT_APPLIED]));
    }
  }
  if (!by_state_[ARCPATCH_STATE_OTHER_DATA].empty()) {
    details.push_back("other data on " + indexes(by_state_[ARCPATCH_STATE_OTHER_DATA]));
  }
  // "conflicting with other.apf on 4, 9", the other details after it.
  bool conflicting = event.verdict == ARCPATCH_PATCH_CONFLICTING;
  for (std::size_t i = 0; i < details.size(); ++i) {
    line += (i == 0 ? (conflicting ? " " : ": ") : "; ") + details[i];
  }
  write_out(line + "\n");
  // Without this the next patch's line would name this patch's entries as well.
  by_state_.clear();
  by_other_.clear();
}

}  // namespace arcpatch
