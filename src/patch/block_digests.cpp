#include "patch/block_digests.hpp"

#include <algorithm>
#include <cstring>

#include "common/digest.hpp"

#ifdef ARCPATCH_XXH3_AVX2
#include "patch/xxh3_avx2.hpp"
#endif

namespace arcpatch {
namespace {

// The same digest as block_digest either way; AVX2 only makes it faster.
std::uint64_t sector_digest(std::span<const std::byte> block) {
#ifdef ARCPATCH_XXH3_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return xxh3_avx2(block.data(), block.size());
#endif
  return block_digest(block);
}

}  // namespace

// Bytes from `data_position` to the end of its sector.
std::size_t block_digests::room_at(std::int64_t data_position) const {
  return static_cast<std::size_t>(PROOF_SECTOR - (base_ + data_position) % PROOF_SECTOR);
}

void block_digests::add(std::span<const std::byte> piece) {
  while (!piece.empty()) {
    std::size_t room = room_at(taken_);
    std::size_t take = std::min(room, piece.size());
    if (partial_length_ == 0 && take == room) {
      digests_.push_back(sector_digest(piece.first(take)));
    } else {
      std::memcpy(partial_.data() + partial_length_, piece.data(), take);
      partial_length_ += take;
      if (take == room) end();
    }
    taken_ += static_cast<std::int64_t>(take);
    piece = piece.subspan(take);
  }
}

void block_digests::end() {
  if (partial_length_ == 0) return;
  digests_.push_back(sector_digest(std::span(partial_).first(partial_length_)));
  partial_length_ = 0;
}

bool block_digests::matches(std::int64_t data_position, std::span<const std::byte> piece) const {
  auto index =
      static_cast<std::size_t>((base_ + data_position) / PROOF_SECTOR - base_ / PROOF_SECTOR);
  while (!piece.empty()) {
    std::size_t take = std::min(room_at(data_position), piece.size());
    if (index >= digests_.size() || digests_[index] != sector_digest(piece.first(take))) {
      return false;
    }
    ++index;
    data_position += static_cast<std::int64_t>(take);
    piece = piece.subspan(take);
  }
  return true;
}

}  // namespace arcpatch
