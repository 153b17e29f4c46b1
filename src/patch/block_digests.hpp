#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "journal/journal_blocks.hpp"

namespace arcpatch {

// Digests of data that goes to the archive at `base`, in the sectors it will lie in there: cut at
// every multiple of PROOF_SECTOR of the archive's offsets and at the data's ends. Taken on its
// first read, whatever pieces it comes in, and checked as it is read again, so that data changed
// between the two reads is caught before the sector that changed is written anywhere; and the
// journal keeps them, as what recovery proves the new contents by. XXH3 runs at memory speed; it
// guards against an edit, not against someone who means to forge one.
class block_digests {
 public:
  explicit block_digests(std::int64_t base) : base_(base) {}

  // The next bytes of the data.
  void add(std::span<const std::byte> piece);
  // The data is complete: its last sector is taken even where the data ends inside it.
  void end();
  // Whether `piece`, read again from `data_position` (where a sector begins, or the data) up to
  // where one ends (or the data), holds what the first read found there.
  bool matches(std::int64_t data_position, std::span<const std::byte> piece) const;
  std::int64_t base() const { return base_; }
  // One digest a sector, in order.
  const std::vector<std::uint64_t>& sectors() const { return digests_; }

 private:
  std::size_t room_at(std::int64_t data_position) const;

  std::int64_t base_;
  std::int64_t taken_ = 0;
  std::array<std::byte, PROOF_SECTOR> partial_{};
  std::size_t partial_length_ = 0;
  std::vector<std::uint64_t> digests_;
};

}  // namespace arcpatch
