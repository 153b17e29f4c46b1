#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch {

// A 64-bit digest of data that arrives in pieces (XXH3). It runs at memory speed, so hashing
// what passes through the copy buffer costs nothing next to the disk. The seed lets a run mix a
// nonce of its own into every digest it records, so that a record left from another run never
// passes for one of this run.
class digest {
 public:
  explicit digest(std::uint64_t seed = 0) { XXH3_64bits_reset_withSeed(&state_, seed); }

  void add(std::span<const std::byte> piece) {
    XXH3_64bits_update(&state_, piece.data(), piece.size());
  }
  std::uint64_t value() const { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_{};  // reset reads the old seed, so it must start out defined
};

inline std::uint64_t digest_of(std::span<const std::byte> data, std::uint64_t seed = 0) {
  return XXH3_64bits_withSeed(data.data(), data.size(), seed);
}

// A digest of data taken block by block: each BLOCK bytes (the last block may be shorter) get a
// digest of their own, and the digests are digested in turn with the seed. A movie is read in
// blocks of this size for its check anyway, so the run has this digest of its data for nothing,
// and whoever reads the same bytes back later, in pieces of any size, gets the same value.
class block_chain {
 public:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;

  explicit block_chain(std::uint64_t seed) : seed_(seed) {}

  void add(std::span<const std::byte> piece) {
    while (!piece.empty()) {
      std::size_t take = std::min(piece.size(), BLOCK - in_block_);
      block_.add(piece.first(take));
      in_block_ += take;
      piece = piece.subspan(take);
      if (in_block_ == BLOCK) close_block();
    }
  }
  std::uint64_t value() {
    if (in_block_ > 0) close_block();
    return chain_of(block_digests_, seed_);
  }

  // The value for blocks whose digests are already known.
  static std::uint64_t chain_of(std::span<const std::uint64_t> block_digests, std::uint64_t seed) {
    std::vector<std::byte> bytes(block_digests.size() * 8);
    for (std::size_t i = 0; i < block_digests.size(); ++i) {
      for (std::size_t b = 0; b < 8; ++b) {
        bytes[i * 8 + b] = static_cast<std::byte>(block_digests[i] >> (8 * b));
      }
    }
    return digest_of(bytes, seed);
  }

 private:
  void close_block() {
    block_digests_.push_back(block_.value());
    block_ = digest();
    in_block_ = 0;
  }

  std::uint64_t seed_;
  digest block_;
  std::size_t in_block_ = 0;
  std::vector<std::uint64_t> block_digests_;
};

}  // namespace arcpatch
