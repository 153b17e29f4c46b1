/*
 * Measures the data left behind by arithmetic on extents, which run from `offset` up to but not
 * including `end`. What `after` points to is merged into a sorted, disjoint list, the old extent
 * of a moved entry is reduced to the pieces that list leaves uncovered, and the pieces are merged
 * again before they are summed.
 */
#include "patch_file/unreferenced_data.hpp"

#include <algorithm>

#include "archive/record_extent.hpp"

namespace arcpatch::patch_file {
namespace {

struct extent {
  std::int64_t offset;
  std::int64_t end;
};

// Joins extents that overlap or touch: {0, 10}, {10, 20} and {15, 18} become {0, 20}. The maximum
// keeps a longer extent's end when a later one lies inside it.
std::vector<extent> merged(std::vector<extent> extents) {
  std::sort(extents.begin(), extents.end(),
            [](const extent& a, const extent& b) { return a.offset < b.offset; });
  std::vector<extent> out;
  for (const extent& e : extents) {
    if (!out.empty() && e.offset <= out.back().end) {
      out.back().end = std::max(out.back().end, e.end);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

bool points_to_data(const entry_record& record, const entry_table& table, std::int64_t length) {
  return record.size() > 0 && problem_of(record, table.layout(), length) == record_problem::none;
}

// The pieces of `e` that no extent of `covered` (sorted, disjoint) holds.
void add_uncovered(const extent& e, const std::vector<extent>& covered, std::vector<extent>& out) {
  std::int64_t at = e.offset;
  // In a sorted, disjoint list the ends ascend too, so a binary search finds the first extent that
  // ends past `at`. For {0, 100} against {10, 20} and {50, 120} the pieces are {0, 10} and {20,
  // 50}; `at` is then 120, so no last piece follows.
  auto next = std::upper_bound(covered.begin(), covered.end(), at,
                               [](std::int64_t offset, const extent& c) { return offset < c.end; });
  for (; next != covered.end() && next->offset < e.end && at < e.end; ++next) {
    if (next->offset > at) out.push_back({at, next->offset});
    at = std::max(at, next->end);
  }
  if (at < e.end) out.push_back({at, e.end});
}

}  // namespace

unreferenced_data data_left_unreferenced(const entry_table& before, const entry_table& after,
                                         std::int64_t length,
                                         const std::vector<std::int32_t>& moved) {
  std::vector<extent> pointed;
  for (std::int32_t i = 0; i < after.entry_count(); ++i) {
    const entry_record& record = after[i];
    if (points_to_data(record, after, length)) {
      pointed.push_back({record.offset(), record.offset() + record.size()});
    }
  }
  std::vector<extent> covered = merged(std::move(pointed));
  unreferenced_data result;
  std::vector<extent> left;
  for (std::int32_t index : moved) {
    const entry_record& record = before[index];
    if (!points_to_data(record, before, length)) continue;
    // A grown list shows that this entry left something behind. Two entries that share the same
    // bytes both count, though the bytes count once.
    std::size_t pieces = left.size();
    add_uncovered({record.offset(), record.offset() + record.size()}, covered, left);
    if (left.size() > pieces) ++result.entries;
  }
  for (const extent& e : merged(std::move(left))) result.bytes += e.end - e.offset;
  return result;
}

}  // namespace arcpatch::patch_file
