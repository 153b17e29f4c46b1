#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace arcpatch {

// Digests of data block by block, in the blocks it was read in: taken on its first read and
// checked as it is read again, so that data changed between the two reads is caught before the
// block that changed is written anywhere. XXH3 runs at memory speed; it guards against an edit,
// not against someone who means to forge one.
class block_digests {
 public:
  void add(std::span<const std::byte> block);
  // Whether `block`, read again as block `index`, holds what that block held on the first read.
  bool matches(std::size_t index, std::span<const std::byte> block) const;

 private:
  std::vector<std::uint64_t> digests_;
};

}  // namespace arcpatch
