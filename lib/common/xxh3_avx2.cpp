// XXH3 built for AVX2, which hashes a block about three times as fast as the SSE2 build every
// x86-64 processor runs; block_digests picks it at run time where the processor has AVX2. Built
// with -mavx2, this file defines nothing but that one function: XXH_INLINE_ALL makes every XXH3
// function static, so no inline function compiled for AVX2 can be shared with the rest.
#include "common/xxh3_avx2.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch {

std::uint64_t xxh3_avx2(const void* data, std::size_t length) { return XXH3_64bits(data, length); }

}  // namespace arcpatch
