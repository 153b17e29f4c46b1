#pragma once

#include <cstddef>
#include <cstdint>

namespace arcpatch {

// XXH3 of `length` bytes at `data`, with AVX2 instructions: only for a processor that has them.
std::uint64_t xxh3_avx2(const void* data, std::size_t length);

}  // namespace arcpatch
