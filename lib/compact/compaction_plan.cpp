/*
 * Plans how an archive's data can move toward its start, changing neither the file nor the table
 * it is given. Records become sorted stretches, stretches that must move as one become clusters,
 * and the clusters are packed one behind another from the start of the data area. They are taken
 * in ascending order, so the cursor never passes the next cluster's start and no data moves toward
 * the end.
 */
#include "compact/compaction_plan.hpp"

#include <algorithm>

namespace arcpatch {
namespace {

// The stretch of the data area one record holds on to.
struct held_stretch {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool pinned = false;  // the record lies outside the data area: its bytes stay where they are
  std::int32_t index = 0;
};

struct cluster {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool pinned = false;
  int alignment_bits = 0;
  std::vector<std::int32_t> records;
};

// Counts how often 2 divides the offset, up to the cap: 24 gives 3 if the cap allows it.
int alignment_bits_of(std::int64_t offset) {
  int bits = 0;
  while (bits < KEPT_ALIGNMENT_BITS && offset % (std::int64_t{2} << bits) == 0) ++bits;
  return bits;
}

std::vector<held_stretch> held_stretches(const entry_table& table, std::int64_t length) {
  std::int64_t data_start = table.layout().data_area_start();
  std::vector<held_stretch> held;
  for (std::int32_t i = 0; i < table.entry_count(); ++i) {
    std::int64_t offset = table[i].offset();
    std::int64_t size = table[i].size();
    if (size < 0) continue;
    if (offset >= data_start && offset + size <= length) {
      held.push_back({offset, offset + size, false, i});
      continue;
    }
    // Only the part inside both the data area and the file is held; a record without one is
    // dropped and keeps its offset.
    std::int64_t from = std::max(offset, data_start);
    std::int64_t to = std::min(offset + size, length);
    if (from < to) held.push_back({from, to, true, i});
  }
  std::sort(held.begin(), held.end(), [](const held_stretch& a, const held_stretch& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return held;
}

// Stretches that overlap join; so do those that only touch where one of them is empty, which
// keeps an empty record with the data it sits at the edge of.
std::vector<cluster> clusters_of(const entry_table& table, std::int64_t length) {
  std::vector<cluster> clusters;
  for (const held_stretch& stretch : held_stretches(table, length)) {
    bool joins = !clusters.empty() &&
                 (stretch.start < clusters.back().end ||
                  (stretch.start == clusters.back().end &&
                   (stretch.start == stretch.end || clusters.back().start == clusters.back().end)));
    if (!joins) clusters.push_back({stretch.start, stretch.end, false, 0, {}});
    cluster& into = clusters.back();
    into.end = std::max(into.end, stretch.end);
    // One pinned stretch keeps the whole cluster in place, movable records included.
    into.pinned = into.pinned || stretch.pinned;
    if (!stretch.pinned) {
      into.alignment_bits =
          std::max(into.alignment_bits, alignment_bits_of(table[stretch.index].offset()));
      into.records.push_back(stretch.index);
    }
  }
  return clusters;
}

// Chunks ascend and each lands below its source, so copying them in order never overwrites a later
// chunk's source, even where the two stretches overlap. An empty cluster yields no chunk.
void cut_into_chunks(compaction_plan& plan, std::int64_t from, std::int64_t to, std::int64_t length,
                     std::int64_t chunk_bytes) {
  for (std::int64_t done = 0; done < length; done += chunk_bytes) {
    std::int64_t piece = std::min(chunk_bytes, length - done);
    plan.chunks.push_back({from + done, to + done, piece, 0});
  }
  plan.moved_bytes += length;
}

}  // namespace

compaction_plan plan_compaction(const entry_table& table, std::int64_t length,
                                std::int64_t chunk_bytes) {
  compaction_plan plan;
  plan.new_table = table;
  plan.original_length = length;
  std::int64_t cursor = table.layout().data_area_start();
  for (const cluster& c : clusters_of(table, length)) {
    std::int64_t step = std::int64_t{1} << c.alignment_bits;
    // The lowest place from the cursor up that equals the start modulo step, so the records keep
    // their alignment up to the cap: start 100, cursor 50 and step 4 give 52, a shift of 48.
    std::int64_t to = c.pinned ? c.start : cursor + ((c.start - cursor) % step);
    std::int64_t shift = c.start - to;
    cursor = to + (c.end - c.start);
    if (shift == 0) continue;
    cut_into_chunks(plan, c.start, to, c.end - c.start, chunk_bytes);
    for (std::int32_t index : c.records) {
      std::int64_t old_offset = table[index].offset();
      plan.new_table[index].set_offset(static_cast<std::int32_t>(old_offset - shift));
      plan.entries.push_back({index, table[index].size(), old_offset, old_offset - shift});
    }
  }
  std::sort(plan.entries.begin(), plan.entries.end(),
            [](const moved_entry& a, const moved_entry& b) { return a.index < b.index; });
  // What lies behind the last cluster is cut off; with no clusters the archive ends where its data
  // area starts.
  plan.new_length = cursor;
  return plan;
}

}  // namespace arcpatch
