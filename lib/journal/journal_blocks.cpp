/*
 * Works out where the blocks of an archive range begin and end, and digests them. Range ends off
 * the sector grid are gathered once for all ranges, then narrowed to the cuts inside one range,
 * which block_count and for_each_block must both be given to agree.
 */
#include "journal/journal_blocks.hpp"

namespace arcpatch {

std::vector<std::int64_t> range_ends(std::span<const byte_range> ranges) {
  std::vector<std::int64_t> ends;
  for (const byte_range& range : ranges) {
    for (std::int64_t at : {range.offset, range.offset + range.length}) {
      if (at % PROOF_SECTOR != 0) ends.push_back(at);
    }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

std::span<const std::int64_t> inner_cuts(std::span<const std::int64_t> ends,
                                         const byte_range& range) {
  auto first = std::upper_bound(ends.begin(), ends.end(), range.offset);
  // Both bounds are strict, since a cut at either end of the range would make an empty block. The
  // result is a view into `ends`, which must outlive it.
  auto last = std::lower_bound(first, ends.end(), range.offset + range.length);
  return {first, last};
}

std::int64_t piece_end(std::int64_t at, std::int64_t end, std::size_t room) {
  std::int64_t whole = static_cast<std::int64_t>(room) / PROOF_SECTOR * PROOF_SECTOR;
  // With at 700 and room 1300, whole is 1024 and the piece ends at 512 + 1024 = 1536.
  return std::min(end, at / PROOF_SECTOR * PROOF_SECTOR + whole);
}

std::int64_t block_count(const byte_range& range, std::span<const std::int64_t> cuts) {
  if (range.length <= 0) return 0;
  std::int64_t end = range.offset + range.length;
  // Bytes 700 to 1700 touch sectors 1 to 3, so 3 blocks; each inner cut splits one more.
  std::int64_t sectors = (end - 1) / PROOF_SECTOR - range.offset / PROOF_SECTOR + 1;
  return sectors + static_cast<std::int64_t>(cuts.size());
}

std::vector<std::uint64_t> block_digests_of(const byte_range& range,
                                            std::span<const std::int64_t> cuts,
                                            std::span<const std::byte> data) {
  std::vector<std::uint64_t> digests;
  for_each_block(range, cuts, [&](std::int64_t at, std::int64_t length) {
    digests.push_back(block_digest(data.subspan(static_cast<std::size_t>(at - range.offset),
                                                static_cast<std::size_t>(length))));
  });
  return digests;
}

}  // namespace arcpatch
