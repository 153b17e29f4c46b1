#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace arcpatch {

// XXH3-64 of a block: the same digest whether or not the processor has AVX2, which only makes
// it faster (on a 512 MiB movie by some 60 ms a read).
std::uint64_t block_digest(std::span<const std::byte> block);

}  // namespace arcpatch
