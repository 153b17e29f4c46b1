/*
 * Turns what each mode reports to its observer into arcpatch_event structures, tells them to the
 * caller through call_events and moves the call's progress along beside them. Events borrow their
 * strings from the observer's arguments or from locals, so each is told before the method that
 * built it returns. A few general fields (size_bytes, old_size, bytes, count) serve every kind of
 * event, and what they hold changes with the kind. Plans, and the steps before a commit, go
 * through tell_stopping; the rest go through tell. The two listing functions take a finished
 * result instead and tell the whole of it first, then its parts.
 */
#include "api/mode_events.hpp"

#include <optional>
#include <vector>

#include "archive/record_extent.hpp"
#include "patch_file/patch_format.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {
namespace {

// tell_patch_listing hands the header's flags to the caller unchanged, so the public constant and
// the header's bit must be the same number. A further flag in the header would pass through
// unchecked until it gets an assertion of its own.
static_assert(ARCPATCH_PATCH_CARRIES_NO_OVERWRITTEN_DATA ==
                  patch_file::patch_without_overwritten_data,
              "a patch listing's flags are the header's own");
// tell_listing casts record_problem straight to int, so the public numbers must follow the
// enumerators. Renumbering one side alone stops the build here instead of telling the caller the
// wrong problem.
static_assert(ARCPATCH_RECORD_PAST_END == static_cast<int>(record_problem::past_end) &&
                  ARCPATCH_RECORD_BEFORE_DATA_AREA ==
                      static_cast<int>(record_problem::before_data_area) &&
                  ARCPATCH_RECORD_NEGATIVE_OFFSET ==
                      static_cast<int>(record_problem::negative_offset) &&
                  ARCPATCH_RECORD_NEGATIVE_SIZE == static_cast<int>(record_problem::negative_size),
              "a listed entry's problem is the record's own");

// Begins the reasons of both apply and revert, so that they name an entry alike: index 12 gives
// "entry 12".
std::string entry_label(std::int32_t index) { return "entry " + std::to_string(index); }

// The event keeps bare pointers to the text and to the entry's release name, so both must outlive
// the telling. The name is set only for a verdict that acts on the entry, and only when the entry
// names a release; otherwise it stays as event_of left it.
arcpatch_event verdict_event(const patch_file::patch_entry& entry, arcpatch_verdict verdict,
                             const char* text) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_VERDICT);
  event.entry = entry.index;
  event.verdict = verdict;
  event.text = text;
  bool chosen = verdict == ARCPATCH_VERDICT_APPLY || verdict == ARCPATCH_VERDICT_REVERT;
  if (chosen && !entry.release.empty()) event.name = entry.release.c_str();
  return event;
}

// A verdict's public number with its words. The text points to a string literal, so it stays valid
// after words_of returns.
struct verdict_words {
  arcpatch_verdict verdict;
  const char* text;
};

// The switch has no default, so that a compiler can warn of an enumerator without a case. A value
// that matches no case ends at the last return and is told as not matching, never as something to
// apply.
verdict_words words_of(patch_file::entry_verdict verdict) {
  switch (verdict) {
    case patch_file::entry_verdict::apply:
      return {ARCPATCH_VERDICT_APPLY, "apply"};
    case patch_file::entry_verdict::already_applied:
      return {ARCPATCH_VERDICT_ALREADY_APPLIED, "already applied"};
    case patch_file::entry_verdict::does_not_match:
      break;
  }
  return {ARCPATCH_VERDICT_DOES_NOT_MATCH, "does not match"};
}

// As the command line says it after "arcpatch: PATCH: ".
std::string mismatch_reason(std::int32_t index, std::int64_t held) {
  // A negative count means that the archive has no such entry, while 0 is a real size: with index
  // 12, -1 gives "entry 12 is not in the archive" and 0 gives "entry 12 holds 0 bytes".
  if (held < 0) return entry_label(index) + " is not in the archive, whose entries end before it";
  return entry_label(index) + " holds " + std::to_string(held) +
         " bytes that this patch was not made from (another version of the game, or another "
         "patch changed it)";
}

// The bits are independent: an entry that is both in place and solid carries both, and one that is
// neither gives 0.
std::uint32_t entry_flags(const patch_file::patch_entry& entry) {
  return (entry.in_place ? ARCPATCH_ENTRY_IN_PLACE : 0u) |
         (entry.solid ? ARCPATCH_ENTRY_SOLID : 0u);
}

}  // namespace

// The name points into the replacement, which must stay alive and unchanged until the event is
// told.
arcpatch_event replacement_event(arcpatch_event_kind kind, const replacement& source) {
  arcpatch_event event = event_of(kind);
  event.entry = source.index;
  event.name = source.name.c_str();
  return event;
}

// Adds the plan's place and both sizes to replacement_event's fields, so the name is borrowed from
// the replacement here too; nothing keeps pointing into the plan.
arcpatch_event in_place_event(arcpatch_event_kind kind, const replacement& source,
                              const in_place_plan& plan) {
  arcpatch_event event = replacement_event(kind, source);
  event.offset = plan.offset;
  event.size_bytes = plan.size;
  event.old_size = plan.old_size;
  return event;
}

// Shared by the undo and the compaction. The outcome "nothing" and a value that matches no case
// both reach the last return, so the caller is told of a recovery only when a case names it.
arcpatch_recovery recovery_of(recovery_outcome outcome) {
  switch (outcome) {
    case recovery_outcome::nothing:
      break;
    case recovery_outcome::undid_run:
      return ARCPATCH_RECOVERY_UNDID_RUN;
    case recovery_outcome::completed_run:
      return ARCPATCH_RECOVERY_COMPLETED_RUN;
    case recovery_outcome::completed_undo:
      return ARCPATCH_RECOVERY_COMPLETED_UNDO;
    case recovery_outcome::completed_compaction:
      return ARCPATCH_RECOVERY_COMPLETED_COMPACTION;
  }
  return ARCPATCH_RECOVERY_NOTHING;
}

// Tells one verdict for each entry checked. The size held goes out as it came, so a negative one
// tells the caller that the entry is not in the archive; only a mismatch gets a reason.
void apply_events::entry_checked(const patch_file::patch_entry& entry,
                                 patch_file::entry_verdict verdict, std::int64_t held) {
  verdict_words words = words_of(verdict);
  arcpatch_event event = verdict_event(entry, words.verdict, words.text);
  event.size_bytes = held;
  // Declared outside the branch because event.reason points into it: inside, it would be destroyed
  // before the event is told.
  std::string reason;
  if (verdict == patch_file::entry_verdict::does_not_match) {
    reason = mismatch_reason(entry.index, held);
    event.reason = reason.c_str();
  }
  call_.tell(event);
}

// Carries two identities side by side: name, count and fingerprint are those the patch was made
// for, archive_entries and archive_fingerprint those of the archive at hand.
void apply_events::identity_differs(const patch_file::patch_header& made_for,
                                    std::int32_t entry_count, std::uint64_t fingerprint) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_IDENTITY_DIFFERS);
  event.name = made_for.archive_name.c_str();
  event.count = made_for.archive_entry_count;
  event.fingerprint = made_for.archive_fingerprint;
  event.archive_entries = entry_count;
  event.archive_fingerprint = fingerprint;
  call_.tell(event);
}

void apply_events::nothing_to_apply() { call_.tell(event_of(ARCPATCH_EVENT_NOTHING_TO_APPLY)); }

// Compacted old data has a verdict of its own; every other kind of refusal is told as one that
// cannot be reverted, with the difference left to the reason. The words in why continue a sentence
// that starts with the entry's label.
void revert_events::entry_refused(const patch_file::patch_entry& entry, const std::string& why,
                                  patch_file::revert_refusal kind) {
  bool compacted = kind == patch_file::revert_refusal::old_data_compacted;
  arcpatch_event event =
      compacted ? verdict_event(entry, ARCPATCH_VERDICT_OLD_DATA_COMPACTED, "old data compacted")
                : verdict_event(entry, ARCPATCH_VERDICT_CANNOT_REVERT, "cannot be reverted");
  std::string reason = entry_label(entry.index) + " " + why;
  // No size is known to this method, and 0 would read as an empty entry, so -1 stands for none.
  event.size_bytes = -1;
  event.reason = reason.c_str();
  call_.tell(event);
}

// Here old_size is the length after the cut, not before it as in compaction_planned: a file of
// 1000 bytes cut to 940 gives size_bytes 1000, old_size 940 and bytes 60.
void revert_events::tail_cut(std::int64_t length, std::int64_t cut_to) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_TAIL_CUT);
  event.size_bytes = length;
  event.old_size = cut_to;
  event.bytes = length - cut_to;
  call_.tell(event);
}

void revert_events::left_unreferenced(std::int64_t bytes, std::size_t entries) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_LEFT_UNREFERENCED);
  event.bytes = bytes;
  event.count = static_cast<std::int64_t>(entries);
  call_.tell(event);
}

// Its verdict first, as an apply's entries have theirs, then what its record goes back to.
void revert_events::record_restored(const patch_file::patch_entry& entry) {
  arcpatch_event verdict = verdict_event(entry, ARCPATCH_VERDICT_REVERT, "revert");
  // The verdict carries the size that the patch gave the entry, the second event the size and
  // offset from before it: for an entry patched from 100 to 140 bytes, the caller gets 140, then
  // 100.
  verdict.size_bytes = entry.new_size;
  call_.tell(verdict);
  arcpatch_event restored = event_of(ARCPATCH_EVENT_RECORD_RESTORED);
  restored.entry = entry.index;
  restored.offset = entry.old_offset;
  restored.size_bytes = entry.old_size;
  call_.tell(restored);
}

void extract_events::extraction_started(std::size_t entries, std::int64_t bytes) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_EXTRACTION_STARTED);
  event.count = static_cast<std::int64_t>(entries);
  event.bytes = bytes;
  call_.tell(event);
  // These totals are what the later methods count against: extracted reports one unit for an
  // entry, and bytes_copied reports the bytes.
  call_.progress().totals(static_cast<std::int64_t>(entries), bytes);
  call_.progress().phase(ARCPATCH_PHASE_EXTRACTING);
}

void extract_events::extracting(const entry_extraction& entry) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_EXTRACTING);
  event.entry = entry.index;
  event.name = entry.name.c_str();
  event.offset = entry.offset;
  event.size_bytes = entry.size;
  // Set before the event is told, so that the progress already names this entry when the caller
  // hears of it.
  call_.progress().handling(entry.name);
  call_.tell(event);
}

void extract_events::bytes_copied(std::int64_t count) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_BYTES_COPIED);
  event.bytes = count;
  call_.tell(event);
  call_.progress().bytes_done(count);
}

void extract_events::extracted(const entry_extraction& entry) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_EXTRACTED);
  event.entry = entry.index;
  event.name = entry.name.c_str();
  event.offset = entry.offset;
  event.size_bytes = entry.size;
  call_.tell(event);
  call_.progress().unit_done();
}

// The result of tell_stopping, if any, is not looked at, so a stop can end the extraction here
// only by an exception, and the finishing phase is then not entered.
void extract_events::before_commit() {
  call_.tell_stopping(event_of(ARCPATCH_EVENT_BEFORE_COMMIT));
  call_.progress().phase(ARCPATCH_PHASE_FINISHING);
}

// The phase changes before this event and, in recovered, after that one, so both events fall
// within the recovering phase.
void undo_events::recovering() {
  call_.progress().phase(ARCPATCH_PHASE_RECOVERING);
  call_.tell(event_of(ARCPATCH_EVENT_RECOVERING));
}

void undo_events::recovered(recovery_outcome outcome) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_RECOVERED);
  event.recovery = recovery_of(outcome);
  call_.tell(event);
  call_.progress().phase(ARCPATCH_PHASE_CHECKING);
}

// The bytes are the sum over the journal's ranges: two ranges of 4096 and 512 bytes give count 2
// and bytes 4608. With no ranges both are 0, and the plan is told all the same.
void undo_events::undo_planned(const undo_plan& plan) {
  std::int64_t bytes = 0;
  for (const journal_range& range : plan.ranges) bytes += range.length;
  arcpatch_event event = event_of(ARCPATCH_EVENT_UNDO_PLANNED);
  event.size_bytes = plan.length;
  event.old_size = plan.original_length;
  event.count = static_cast<std::int64_t>(plan.ranges.size());
  event.bytes = bytes;
  call_.tell_stopping(event);
  call_.progress().totals(static_cast<std::int64_t>(plan.ranges.size()), bytes);
  // A dry run has its totals but never enters the undoing phase. This class counts off no units or
  // bytes itself; the call that runs the undo completes the progress.
  if (!dry_run_) call_.progress().phase(ARCPATCH_PHASE_UNDOING);
}

// Adds one check to the usual opening: the file now under the patch's name. The name is looked at
// as it stands, without resolving it through real_path first, and when nothing is there yet there
// is nothing to compare.
void make_events::archive_opened(const archive_files& files) {
  call_.archive_opened(files);
  if (std::optional<platform::file_identity> existing = platform::identity_at(patch_)) {
    call_.refuse_kept_out(*existing, platform::display_name(patch_));
  }
}

void make_events::making_started(std::size_t replacements) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_MAKING_STARTED);
  event.count = static_cast<std::int64_t>(replacements);
  call_.tell(event);
  // No byte total is given, so the making is measured in replacements alone.
  call_.progress().totals(static_cast<std::int64_t>(replacements), std::nullopt);
  call_.progress().phase(ARCPATCH_PHASE_MAKING);
}

void make_events::left_out(const replacement& source) {
  call_.tell(replacement_event(ARCPATCH_EVENT_LEFT_OUT, source));
  // A replacement left out counts as done too; otherwise three replacements with one left out
  // would end at two of three.
  call_.progress().unit_done();
}

void make_events::added(const replacement& source, bool in_place) {
  arcpatch_event event = replacement_event(ARCPATCH_EVENT_ADDED, source);
  // Only the in-place bit is told here; the solid bit comes with a patch listing, through
  // entry_flags.
  event.flags = in_place ? ARCPATCH_ENTRY_IN_PLACE : 0u;
  call_.tell(event);
  call_.progress().unit_done();
}

void make_events::release_recorded(const std::vector<patch_file::release_fields>& releases,
                                   const patch_file::release_fields& release) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_RELEASE_RECORDED);
  event.name = release.name.c_str();
  event.text = release.description.c_str();
  event.fingerprint = release.fingerprint;
  // Counted against the whole list of releases, with the same call that tell_patch_listing uses,
  // so a making and a later listing agree on the same releases.
  event.count = patch_file::entries_with_other_old_data(releases, release);
  call_.tell(event);
}

// Told while the commit is still to come: a caller that gets this event cannot yet count on the
// patch lying under its name.
void make_events::before_commit(const patch_file::made_patch& patch) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_PATCH_WRITTEN);
  event.name = patch.name.c_str();
  event.count = static_cast<std::int64_t>(patch.entries);
  event.size_bytes = patch.bytes;
  call_.tell_stopping(event);
  call_.progress().phase(ARCPATCH_PHASE_FINISHING);
}

void tell_listing(const call_events& call, const archive_listing& listing) {
  arcpatch_event whole = event_of(ARCPATCH_EVENT_ARCHIVE_LISTED);
  whole.size_bytes = listing.length;
  whole.count = listing.entry_count;
  whole.bytes = listing.unreferenced;
  call.tell(whole);
  for (const listed_entry& entry : listing.entries) {
    arcpatch_event event = event_of(ARCPATCH_EVENT_LISTED_ENTRY);
    event.entry = entry.index;
    event.offset = entry.offset;
    event.size_bytes = entry.size;
    event.opaque = entry.opaque;
    // The plain cast holds only because of the assertions at the top of the namespace.
    event.problem = static_cast<int>(entry.problem);
    event.text = problem_name(entry.problem);
    call.tell(event);
  }
}

// Tells the patch as a whole, then its releases, then its entries, each in the order the summary
// has them. All strings and the digest are borrowed from the summary, so nothing here may change
// it between filling an event and telling it.
void tell_patch_listing(const call_events& call, const patch_file::patch_summary& patch) {
  const patch_file::patch_header& header = patch.header;
  arcpatch_event whole = event_of(ARCPATCH_EVENT_PATCH_LISTED);
  whole.name = header.archive_name.c_str();
  whole.text = header.description.c_str();
  whole.made_by = header.made_by.c_str();
  whole.count = header.archive_entry_count;
  whole.fingerprint = header.archive_fingerprint;
  whole.size_bytes = patch.length;
  whole.flags = header.flags;
  // Points at the digest's own bytes; reading an object through unsigned char is allowed by the
  // language. No length is set beside it.
  whole.digest = reinterpret_cast<const unsigned char*>(patch.file_digest.data());
  call.tell(whole);
  for (const patch_file::release_fields& release : patch.releases) {
    arcpatch_event event = event_of(ARCPATCH_EVENT_PATCH_RELEASE);
    event.name = release.name.c_str();
    event.text = release.description.c_str();
    event.fingerprint = release.fingerprint;
    event.count = patch_file::entries_with_other_old_data(patch.releases, release);
    call.tell(event);
  }
  for (const patch_file::patch_entry& entry : patch.entries) {
    arcpatch_event event = event_of(ARCPATCH_EVENT_PATCH_ENTRY);
    event.entry = entry.index;
    event.old_size = entry.old_size;
    event.size_bytes = entry.new_size;
    // The offset is the old record's while size_bytes is the new size, so the two do not describe
    // one stretch of the archive; old_size is the one that goes with this offset.
    event.offset = entry.old_offset;
    event.flags = entry_flags(entry);
    event.coded_size = entry.coded_size;
    call.tell(event);
  }
}

void compact_events::archive_opened(const archive_files& files) { call_.archive_opened(files); }

void compact_events::recovering() {
  call_.progress().phase(ARCPATCH_PHASE_RECOVERING);
  call_.tell(event_of(ARCPATCH_EVENT_RECOVERING));
}

void compact_events::recovered(recovery_outcome outcome) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_RECOVERED);
  event.recovery = recovery_of(outcome);
  call_.tell(event);
  call_.progress().phase(ARCPATCH_PHASE_CHECKING);
}

// The plan's event is filled first but told last, after one event for each entry that moves. The
// caller has thus seen every move by the time tell_stopping is reached, and the totals and the
// writing phase come only after that.
void compact_events::compaction_planned(const compaction_plan& plan) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_COMPACTION_PLANNED);
  event.old_size = plan.original_length;
  event.size_bytes = plan.new_length;
  event.bytes = plan.bytes_given_back();
  event.count = static_cast<std::int64_t>(plan.entries.size());
  for (const moved_entry& entry : plan.entries) {
    arcpatch_event moved = event_of(ARCPATCH_EVENT_ENTRY_MOVED);
    moved.entry = entry.index;
    moved.size_bytes = entry.size;
    moved.offset = entry.new_offset;
    moved.old_offset = entry.old_offset;
    call_.tell(moved);
  }
  call_.tell_stopping(event);
  // A copy writes the whole compacted archive; in place, only the data that moves is written.
  call_.progress().totals(static_cast<std::int64_t>(plan.entries.size()),
                          to_output_ ? plan.new_length : plan.moved_bytes);
  if (!dry_run_) call_.progress().phase(ARCPATCH_PHASE_WRITING_IN_PLACE);
}

// Uses tell, not tell_stopping as the before_commit methods of extraction and making do.
void compact_events::compaction_finishing() {
  call_.tell(event_of(ARCPATCH_EVENT_COMPACTING_DONE));
  call_.progress().phase(ARCPATCH_PHASE_FINISHING);
}

}  // namespace arcpatch::api
