#pragma once

#include <cstdint>
#include <vector>

#include "archive/entry_table.hpp"
#include "journal/compaction_moves.hpp"

namespace arcpatch {

// An entry whose data a compaction moves.
struct moved_entry {
  std::int32_t index = 0;
  std::int32_t size = 0;
  std::int64_t old_offset = 0;
  std::int64_t new_offset = 0;
};

// Where a compaction puts everything. The data area's stretches that records point to are
// grouped into clusters: stretches that overlap (records sharing or overlapping data) move as
// one, so that they still share what they shared. Each cluster goes to the first place past the
// one before it where every record keeps the alignment its offset has (up to 2^11): the shift
// is a multiple of the largest such alignment among its records. Records whose data lies
// outside the data area stay as they are, and so do the bytes they cover inside it, which
// nothing moves past.
struct compaction_plan {
  std::vector<compaction_chunk> chunks;  // in order, ascending, their digests not yet taken
  std::vector<moved_entry> entries;      // in index order
  entry_table new_table{0};
  std::int64_t original_length = 0;
  std::int64_t new_length = 0;
  std::int64_t moved_bytes = 0;

  std::int64_t bytes_given_back() const { return original_length - new_length; }
  bool changes_nothing() const { return chunks.empty() && new_length == original_length; }
};

// The largest alignment a compaction keeps: an offset on a multiple of 2^k, k up to this, stays
// on one.
inline constexpr int KEPT_ALIGNMENT_BITS = 11;

// The plan for an archive `length` bytes long with `table`, its moves cut into chunks of at most
// `chunk_bytes`.
compaction_plan plan_compaction(const entry_table& table, std::int64_t length,
                                std::int64_t chunk_bytes);

}  // namespace arcpatch
