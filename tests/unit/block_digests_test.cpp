#include "patch/block_digests.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "journal/journal_blocks.hpp"
#include "support/temp_dir.hpp"

#ifdef ARCPATCH_XXH3_AVX2
#include "patch/xxh3_avx2.hpp"
#endif

namespace arcpatch {
namespace {

using testing::bytes;
using testing::pattern;

// The run digests a movie as it reads it, in pieces of any size; recovery reads the same bytes
// back from the archive, block by block. Both must cut them at the archive's sectors, wherever
// the movie starts.
TEST(BlockDigests, CutTheDataAtTheArchivesSectorsWhateverPiecesItComesIn) {
  bytes data = pattern(3 * 512 + 77, 7);
  for (std::int64_t base : {0, 1, 256, 511, 512, 4096 + 300}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{512}, data.size()}) {
      SCOPED_TRACE("at " + std::to_string(base) + ", in pieces of " + std::to_string(piece));
      block_digests digests(base);
      for (std::size_t at = 0; at < data.size(); at += piece) {
        digests.add(std::span(data).subspan(at, std::min(piece, data.size() - at)));
      }
      digests.end();
      byte_range range{base, static_cast<std::int64_t>(data.size())};
      EXPECT_EQ(digests.sectors(), block_digests_of(range, {}, data));
      EXPECT_EQ(static_cast<std::int64_t>(digests.sectors().size()), block_count(range, {}));
    }
  }
}

// Where ranges overlap, each is cut at the ends of the others that fall inside it as well, off
// the sectors: blocks that any write covering part of them covers whole.
TEST(JournalBlocks, CutEachRangeAtTheSectorsAndAtTheOtherRangesEnds) {
  const std::vector<byte_range> ranges = {{100, 1000}, {600, 50}, {1024, 1000}, {3000, 10}};
  const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> expected = {
      {{100, 412}, {512, 88}, {600, 50}, {650, 374}, {1024, 76}},
      {{600, 50}},
      {{1024, 76}, {1100, 436}, {1536, 488}},
      {{3000, 10}},
  };
  std::vector<std::int64_t> ends = range_ends(ranges);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    SCOPED_TRACE("range " + std::to_string(i));
    std::span<const std::int64_t> cuts = inner_cuts(ends, ranges[i]);
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    for_each_block(ranges[i], cuts,
                   [&](std::int64_t at, std::int64_t length) { blocks.emplace_back(at, length); });
    EXPECT_EQ(blocks, expected[i]);
    EXPECT_EQ(block_count(ranges[i], cuts), static_cast<std::int64_t>(expected[i].size()));
  }
}

// Read again, each piece from a sector's start to a sector's end is checked against the first
// read: any byte changed in it, or a piece from elsewhere, fails.
TEST(BlockDigests, TellEveryChangedSectorApart) {
  constexpr std::int64_t BASE = 4096 + 256;
  bytes data = pattern(5 * 512, 3);
  block_digests digests(BASE);
  digests.add(data);
  digests.end();
  // Pieces as the rewrite reads them: the first up to the archive's next sector boundary.
  const std::pair<std::size_t, std::size_t> pieces[] = {{0, 256}, {256, 1024}, {1280, 1280}};
  for (const auto& [at, length] : pieces) {
    SCOPED_TRACE("the piece at " + std::to_string(at));
    auto piece = std::span(data).subspan(at, length);
    EXPECT_TRUE(digests.matches(static_cast<std::int64_t>(at), piece));
    bytes changed(piece.begin(), piece.end());
    changed[length - 1] ^= std::byte{1};
    EXPECT_FALSE(digests.matches(static_cast<std::int64_t>(at), changed));
  }
  EXPECT_FALSE(digests.matches(256, std::span(data).subspan(768, 512)));
  EXPECT_FALSE(digests.matches(static_cast<std::int64_t>(data.size()), data));
}

#ifdef ARCPATCH_XXH3_AVX2
// A digest must not depend on the processor that took it: the AVX2 build gives what the portable
// one gives, for every length the vector code splits differently.
TEST(BlockDigests, AVX2BuildAgreesWithThePortableOne) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  bytes data = pattern(3 << 20, 4);
  for (std::size_t length :
       {0, 1, 3, 16, 17, 128, 129, 240, 241, 511, 512, 1023, 1024, 4096, 1 << 20, (3 << 20) - 7}) {
    EXPECT_EQ(xxh3_avx2(data.data(), length), XXH3_64bits(data.data(), length)) << length;
  }
}
#endif

}  // namespace
}  // namespace arcpatch
