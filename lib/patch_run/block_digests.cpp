/*
 * Keeps one digest per block in the order of the add calls; an index past them is a mismatch.
 */
#include "patch_run/block_digests.hpp"

#include "common/block_digest.hpp"

namespace arcpatch {

void block_digests::add(std::span<const std::byte> block) {
  digests_.push_back(block_digest(block));
}

bool block_digests::matches(std::size_t index, std::span<const std::byte> block) const {
  return index < digests_.size() && digests_[index] == block_digest(block);
}

}  // namespace arcpatch
