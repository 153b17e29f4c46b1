#include "patch_run/shared_data.hpp"

#include <algorithm>
#include <limits>

#include "archive/record_extent.hpp"

namespace arcpatch {
namespace {

// Indexed by entry: whether its data shares a byte with that of another replaced entry. In order
// of offset, a range overlaps an earlier one when it starts before the furthest end so far, and a
// later one when the next range starts before its own end.
std::vector<bool> entries_sharing_data(const entry_table& table, std::int64_t archive_length,
                                       const std::vector<std::int32_t>& replaced) {
  struct extent {
    std::int64_t offset;
    std::int64_t end;
    std::int32_t index;
  };
  std::vector<extent> extents;
  for (std::int32_t index : replaced) {
    const entry_record& record = table[index];
    if (record.size() == 0 ||
        problem_of(record, table.layout(), archive_length) != record_problem::none) {
      continue;
    }
    std::int64_t offset = record.offset();
    extents.push_back({offset, offset + record.size(), index});
  }
  std::sort(extents.begin(), extents.end(),
            [](const extent& a, const extent& b) { return a.offset < b.offset; });
  std::vector<bool> shared(static_cast<std::size_t>(table.entry_count()));
  std::int64_t furthest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < extents.size(); ++i) {
    bool overlaps = extents[i].offset < furthest ||
                    (i + 1 < extents.size() && extents[i + 1].offset < extents[i].end);
    if (overlaps) shared[static_cast<std::size_t>(extents[i].index)] = true;
    furthest = std::max(furthest, extents[i].end);
  }
  return shared;
}

}  // namespace

unchanged_rule::unchanged_rule(const entry_table& table, std::int64_t archive_length,
                               const std::vector<std::int32_t>& replaced)
    : table_(table),
      archive_length_(archive_length),
      shares_data_(entries_sharing_data(table, archive_length, replaced)) {}

// A record outside the data area points at nothing a replacement could equal, or into the table,
// which the run rewrites.
bool unchanged_rule::may_be_unchanged(std::int32_t index, std::int64_t size) const {
  const entry_record& record = table_[index];
  return size == record.size() && !shares_data_[static_cast<std::size_t>(index)] &&
         problem_of(record, table_.layout(), archive_length_) == record_problem::none;
}

std::vector<std::int32_t> replaced_entries(const std::vector<replacement>& replacements) {
  std::vector<std::int32_t> indexes;
  indexes.reserve(replacements.size());
  for (const replacement& source : replacements) indexes.push_back(source.index);
  return indexes;
}

}  // namespace arcpatch
