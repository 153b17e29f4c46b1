#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace arcpatch
