/*
 * Records the events of an extraction, an undo, a compaction and the making of a patch in the JSON
 * document, then hands each event to the report that shows it. The order is the same in each
 * method here: the document first, the report second. If the report throws, what was recorded
 * before the call is therefore still in the document. Events that come once per file, entry or
 * release add to an array, while a plan or a finished patch sets one key.
 */
#include "json_document/mode_recorders.hpp"
#include "json_document/list_keys.hpp"

namespace arcpatch::json {

void extract_recorder::extracted(const entry_extraction& entry) {
  document_.note_change();
  document_.keys()["files"].push_back({{"index", entry.index},
                                       {"file", entry.name},
                                       {"offset", entry.offset},
                                       {"size", entry.size}});
  shown_.extracted(entry);
}

// Recorded before the report checks its output: a refusal then still says what was planned.
void undo_recorder::undo_planned(const undo_plan& plan) {
  value ranges = value::array();
  // The sum of the range lengths: ranges of 100 and 28 bytes give 128. It is taken while the array
  // is built, so the two agree.
  std::int64_t bytes = 0;
  for (const journal_range& range : plan.ranges) {
    ranges.push_back({{"offset", range.offset}, {"length", range.length}});
    bytes += range.length;
  }
  // The length before is the plan's current length and the length after is the original one, since
  // an undo goes back to it.
  document_.keys()["undo"] = {{"ranges", std::move(ranges)},
                              {"bytes_put_back", bytes},
                              {"length_before", plan.length},
                              {"length_after", plan.original_length}};
  document_.note_change();
  shown_.undo_planned(plan);
}

// Recorded before anything changes: a refusal or a stop then still says what was planned.
void compact_recorder::compaction_planned(const compaction_plan& plan) {
  value moved = value::array();
  for (const moved_entry& entry : plan.entries) {
    moved.push_back({{"index", entry.index},
                     {"size", entry.size},
                     {"old_offset", entry.old_offset},
                     {"offset", entry.new_offset}});
  }
  document_.keys()["compaction"] = {{"bytes_given_back", plan.bytes_given_back()},
                                    {"bytes_moved", plan.moved_bytes},
                                    {"length_before", plan.original_length},
                                    {"length_after", plan.new_length},
                                    {"moved", std::move(moved)}};
  // A plan that changes nothing is recorded all the same, but does not mark the document as a
  // change.
  if (!plan.changes_nothing()) document_.note_change();
  shown_.compaction_planned(plan);
}

// Leaving a replacement out or adding one notes no change; before_commit does that once for the
// patch as a whole.
void make_recorder::left_out(const replacement& source) {
  document_.keys()["left_out"].push_back({{"index", source.index}, {"file", source.name}});
  shown_.left_out(source);
}

void make_recorder::added(const replacement& source, bool in_place) {
  document_.keys()["added"].push_back(
      {{"index", source.index}, {"file", source.name}, {"in_place", in_place}});
  shown_.added(source, in_place);
}

void make_recorder::release_recorded(const std::vector<patch_file::release_fields>& releases,
                                     const patch_file::release_fields& release) {
  // Built by release_keys, so the keys match those that a listing of the patch gives.
  document_.keys()["releases"].push_back(release_keys(releases, release));
  shown_.release_recorded(releases, release);
}

void make_recorder::before_commit(const patch_file::made_patch& patch) {
  document_.note_change();
  document_.keys()["patch"] = {
      {"file", patch.name}, {"entries", patch.entries}, {"bytes", patch.bytes}};
  shown_.before_commit(patch);
}

}  // namespace arcpatch::json
