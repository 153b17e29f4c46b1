#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "archive/byte_range.hpp"
#include "common/block_digest.hpp"

// The blocks in which recovery proves what a range of the archive holds. A power cut tears the
// writes of a run at the disk's 512-byte sectors: each sector of a write reaches the disk whole
// or not at all, so a range cut off holds, sector by sector, its old bytes or its new ones. Where
// ranges overlap (movies that share bytes), one sector may be written by the writes of two
// ranges, each over its own part of it, and a power cut may keep one and lose the other. So the
// blocks of a range are cut at every multiple of 512 of the archive's offsets, at its own ends,
// and at every end of another range that falls inside it: each block is then written whole by
// every write that covers any of it, and holds its old bytes or its new ones. The journal keeps
// an XXH3 digest of the new contents of each block.
namespace arcpatch {

inline constexpr std::int64_t PROOF_SECTOR = 512;

// The ends of `ranges` that lie off the multiples of PROOF_SECTOR, in order and each once.
std::vector<std::int64_t> range_ends(std::span<const byte_range> ranges);

// Those of `ends` that lie strictly inside `range`: where its blocks are cut besides the sectors.
std::span<const std::int64_t> inner_cuts(std::span<const std::int64_t> ends,
                                         const byte_range& range);

// Where the next piece of a range read or written at `at` through a buffer of `room` bytes (at
// least PROOF_SECTOR) ends: on a multiple of PROOF_SECTOR, or at the range's `end`. Writes cut
// there leave no block written in part by one write and in part by another.
std::int64_t piece_end(std::int64_t at, std::int64_t end, std::size_t room);

// Calls `visit(offset, length)` for each block of `range` in order. `cuts` are the inner cuts
// of the range; a part of a range cut at the same places may be given instead of the whole.
template <typename visitor>
void for_each_block(const byte_range& range, std::span<const std::int64_t> cuts, visitor visit) {
  std::int64_t end = range.offset + range.length;
  auto cut = std::upper_bound(cuts.begin(), cuts.end(), range.offset);
  for (std::int64_t at = range.offset; at < end;) {
    std::int64_t next = std::min(end, (at / PROOF_SECTOR + 1) * PROOF_SECTOR);
    while (cut != cuts.end() && *cut <= at) ++cut;
    if (cut != cuts.end() && *cut < next) next = *cut;
    visit(at, next - at);
    at = next;
  }
}

std::int64_t block_count(const byte_range& range, std::span<const std::int64_t> cuts);

// The digests of the blocks of `range`, whose bytes are `data`.
std::vector<std::uint64_t> block_digests_of(const byte_range& range,
                                            std::span<const std::int64_t> cuts,
                                            std::span<const std::byte> data);

// Takes the digests of a range's blocks one by one, in order.
using block_sink = std::function<void(std::uint64_t)>;

}  // namespace arcpatch
