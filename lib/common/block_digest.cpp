/*
 * Hashes a block with the AVX2 build of XXH3 where that is compiled in and the processor supports
 * it, otherwise with the common one.
 */
#include "common/block_digest.hpp"

#include "common/digest.hpp"

#ifdef ARCPATCH_XXH3_AVX2
#include "common/xxh3_avx2.hpp"
#endif

namespace arcpatch {

std::uint64_t block_digest(std::span<const std::byte> block) {
#ifdef ARCPATCH_XXH3_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return xxh3_avx2(block.data(), block.size());
#endif
  return XXH3_64bits(block.data(), block.size());
}

}  // namespace arcpatch
