/*
 * Rebuilds an archive in compacted form. The ranges of records that hold data are sorted and
 * merged into runs, which are appended behind a copy of the header and tables, and a map from old
 * to new run starts then gives each such record its offset. The archive must hold its whole table
 * and every such range.
 */
#include "support/compacted_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "support/archive_model.hpp"

namespace arcpatch::testing {

bytes compacted_as_documented(const bytes& archive) {
  std::int32_t count = 0;
  for (std::size_t b = 0; b < 4; ++b) count |= std::to_integer<std::int32_t>(archive[b]) << (8 * b);
  std::int64_t start = 4 + 16 * std::int64_t{count};
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // offset, end
  for (std::int32_t i = 0; i < count; ++i) {
    record_spec r = record_at(archive, i);
    if (r.size > 0) runs.push_back({r.offset, std::int64_t{r.offset} + r.size});
  }
  std::sort(runs.begin(), runs.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;  // offset, end
  for (const auto& run : runs) {
    if (!merged.empty() && run.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, run.second);
    } else {
      merged.push_back(run);
    }
  }
  bytes out(archive.begin(), archive.begin() + start);
  std::map<std::int64_t, std::int64_t> moved;  // a run's old offset to its new one
  for (const auto& [offset, end] : merged) {
    std::int64_t alignment = 1;
    while (alignment < 2048 && offset % (alignment * 2) == 0) alignment *= 2;
    // Rounds up: a run from offset 80 has alignment 16, so behind 37 bytes of output it starts at
    // 48.
    auto at = static_cast<std::int64_t>((out.size() + alignment - 1) / alignment * alignment);
    out.resize(static_cast<std::size_t>(at));
    out.insert(out.end(), archive.begin() + offset, archive.begin() + end);
    moved[offset] = at;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    record_spec r = record_at(archive, i);
    // Records without data keep the offset that was copied with the table.
    if (r.size <= 0) continue;
    // The last run that starts at or before the record holds it: offset 90 in a run moved from 80
    // to 48 becomes 58.
    auto run = std::prev(moved.upper_bound(r.offset));
    set_record(out, i,
               {r.size, static_cast<std::int32_t>(run->second + r.offset - run->first), r.opaque});
  }
  return out;
}

}  // namespace arcpatch::testing
