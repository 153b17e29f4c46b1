/*
 * Records the events that only an apply or only a revert has; those common to both runs are
 * handled by the run_recorder template they derive from. Each method writes to the document before
 * it calls the report, so the record stands even if the report throws. Checks and refusals are
 * recorded without noting a change, whereas a restored record notes one.
 */
#include "json_document/run_recorder.hpp"

namespace arcpatch::json {
namespace {

// The names are part of the document's format. does_not_match leaves the switch for the last
// return, so the function returns a name on every path; with no default case, a compiler can warn
// of a verdict that was added and not handled.
const char* verdict_name(patch_file::entry_verdict verdict) {
  switch (verdict) {
    case patch_file::entry_verdict::apply:
      return "apply";
    case patch_file::entry_verdict::already_applied:
      return "already_applied";
    case patch_file::entry_verdict::does_not_match:
      break;
  }
  return "does_not_match";
}

}  // namespace

// What the archive's entry holds is told only where it refuses the patch.
void apply_recorder::entry_checked(const patch_file::patch_entry& entry,
                                   patch_file::entry_verdict verdict, std::int64_t held) {
  value held_bytes = nullptr;
  // A negative `held` stays null even for a mismatch: -1 gives null, 0 gives 0.
  if (verdict == patch_file::entry_verdict::does_not_match && held >= 0) held_bytes = held;
  value verdict_keys = {
      {"index", entry.index}, {"verdict", verdict_name(verdict)}, {"held", held_bytes}};
  // The "release" key is added only for an entry that will be applied and that names a release;
  // otherwise it is absent, not null.
  if (verdict == patch_file::entry_verdict::apply && !entry.release.empty()) {
    verdict_keys["release"] = entry.release;
  }
  document_.keys()["entries"].push_back(std::move(verdict_keys));
  shown_.entry_checked(entry, verdict, held);
}

void apply_recorder::identity_differs(const patch_file::patch_header& made_for,
                                      std::int32_t entry_count, std::uint64_t fingerprint) {
  // Only the archive the patch was made for is recorded; the count and fingerprint of the archive
  // at hand go to the report alone.
  document_.keys()["made_for"] = {{"name", made_for.archive_name},
                                  {"entry_count", made_for.archive_entry_count},
                                  {"fingerprint", fingerprint_hex(made_for.archive_fingerprint)}};
  shown_.identity_differs(made_for, entry_count, fingerprint);
}

void apply_recorder::nothing_to_apply() {
  document_.keys()["nothing_to_apply"] = true;
  shown_.nothing_to_apply();
}

void revert_recorder::entry_refused(const patch_file::patch_entry& entry, const std::string& why,
                                    patch_file::revert_refusal kind) {
  // Compacted old data has a verdict of its own; any other kind becomes cannot_revert, with the
  // details left to the reason text.
  const char* verdict = kind == patch_file::revert_refusal::old_data_compacted
                            ? "old_data_compacted"
                            : "cannot_revert";
  document_.keys()["refused"].push_back(
      {{"index", entry.index}, {"verdict", verdict}, {"reason", why}});
  shown_.entry_refused(entry, why, kind);
}

// Null as well when no appended data is left behind: all the patch put in was written in place.
void revert_recorder::record_restored(const patch_file::patch_entry& entry) {
  document_.note_change();
  document_.keys()["restored"].push_back(
      {{"index", entry.index}, {"offset", entry.old_offset}, {"size", entry.old_size}});
  shown_.record_restored(entry);
}

void revert_recorder::tail_cut(std::int64_t length, std::int64_t cut_to) {
  document_.keys()["tail_cut"] = {{"length_before", length}, {"length_after", cut_to}};
  shown_.tail_cut(length, cut_to);
}

void revert_recorder::left_unreferenced(std::int64_t bytes, std::size_t entries) {
  // With no entries the key is not touched, so it keeps whatever it held before. The report is
  // told either way.
  if (entries > 0) document_.keys()["left_unreferenced"] = {{"bytes", bytes}, {"entries", entries}};
  shown_.left_unreferenced(bytes, entries);
}

}  // namespace arcpatch::json
