#include "patch/block_digests.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "support/temp_dir.hpp"

#ifdef ARCPATCH_XXH3_AVX2
#include "patch/xxh3_avx2.hpp"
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

#ifdef ARCPATCH_XXH3_AVX2
// A digest must not depend on the processor that took it: the AVX2 build gives what the portable
// one gives, for every length the vector code splits differently.
// The run takes a movie's digest from the blocks it read it in; recovery reads the same bytes
// back from the archive in pieces of its own. Both must come to the digest of the block digests.
TEST(BlockDigests, ChainAsRecoveryReadsThemBackInAnyPieces) {
  bytes data = pattern(2 * block_chain::BLOCK + 12345, 7);
  std::vector<std::byte> expected_digests;
  block_digests digests;
  for (std::size_t at = 0; at < data.size(); at += block_chain::BLOCK) {
    std::span<const std::byte> block =
        std::span(data).subspan(at, std::min(block_chain::BLOCK, data.size() - at));
    digests.add(block);
    std::uint64_t value = XXH3_64bits(block.data(), block.size());
    for (int b = 0; b < 8; ++b)
      expected_digests.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  std::uint64_t expected =
      XXH3_64bits_withSeed(expected_digests.data(), expected_digests.size(), 99);
  EXPECT_EQ(digests.chained(99), expected);
  for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}, block_chain::BLOCK + 1}) {
    block_chain chain(99);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      chain.add(std::span(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(chain.value(), expected) << "pieces of " << piece;
  }
  EXPECT_NE(digests.chained(98), expected);
}

TEST(BlockDigests, AVX2BuildAgreesWithThePortableOne) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  bytes data = pattern(3 << 20, 4);
  for (std::size_t length :
       {0, 1, 3, 16, 17, 128, 129, 240, 241, 1023, 1024, 4096, 1 << 20, (3 << 20) - 7}) {
    EXPECT_EQ(xxh3_avx2(data.data(), length), XXH3_64bits(data.data(), length)) << length;
  }
}
#endif

}  // namespace
}  // namespace arcpatch
