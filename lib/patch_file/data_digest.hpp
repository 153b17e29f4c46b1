#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch::patch_file {

// The digest of a patch file and of each entry's old and new data: 128-bit XXH3. A patch says
// which data it applies to, and a wrong match would put a patch on data it was not made for:
// with 128 bits two different pieces of data get the same digest by accident with odds of about
// 2^-64 even over billions of entries, where 64 bits would leave that within reach of a large
// user base. It runs at memory speed, so checking every byte of a patch and of each entry costs
// nothing next to reading them. It is no defence against a forger, and none is needed: a patch
// from the internet is untrusted input whatever its digests say, and the reader bounds and checks
// every field on its own.
class data_digest {
 public:
  using value = std::array<std::byte, 16>;

  data_digest() { XXH3_128bits_reset(&state_); }

  void add(std::span<const std::byte> piece) {
    XXH3_128bits_update(&state_, piece.data(), piece.size());
  }
  // In XXH128's canonical form: big-endian, high half first.
  value result() const {
    XXH128_canonical_t canonical{};
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state_));
    value out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::byte{canonical.digest[i]};
    return out;
  }

 private:
  XXH3_state_t state_{};
};

inline data_digest::value digest_of_data(std::span<const std::byte> data) {
  data_digest digest;
  digest.add(data);
  return digest.result();
}

std::string hex_of(std::span<const std::byte> bytes);

}  // namespace arcpatch::patch_file
