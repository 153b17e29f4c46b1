#include "patch/block_digests.hpp"

// Header-only, so that no build, native or cross, links a library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch {
namespace {

std::uint64_t digest(std::span<const std::byte> block) {
  return XXH3_64bits(block.data(), block.size());
}

}  // namespace

void block_digests::add(std::span<const std::byte> block) { digests_.push_back(digest(block)); }

bool block_digests::matches(std::size_t index, std::span<const std::byte> block) const {
  return index < digests_.size() && digests_[index] == digest(block);
}

}  // namespace arcpatch
