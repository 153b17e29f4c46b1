#include "patch_run/block_digests.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "journal/journal_blocks.hpp"
#include "support/temp_dir.hpp"

#ifdef ARCPATCH_XXH3_AVX2
#include "common/xxh3_avx2.hpp"
#endif

namespace arcpatch {
namespace {

using testing::bytes;
using testing::pattern;

TEST(BlockDigests, TellEveryChangedBlockApart) {
  std::vector<bytes> blocks = {pattern(1 << 20, 1), pattern(1 << 20, 2), pattern(17, 3), {}};
  block_digests digests;
  for (const bytes& block : blocks) digests.add(block);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(digests.matches(i, blocks[i])) << "block " << i;
    if (blocks[i].empty()) continue;
    bytes changed = blocks[i];
    changed[changed.size() / 2] ^= std::byte{1};
    EXPECT_FALSE(digests.matches(i, changed)) << "block " << i;
    EXPECT_FALSE(digests.matches(i, bytes(blocks[i].begin(), blocks[i].end() - 1)));
  }
  EXPECT_FALSE(digests.matches(0, blocks[1]));
  EXPECT_FALSE(digests.matches(blocks.size(), {}));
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
