/*
 * Reads and writes 32-bit little-endian values byte by byte, whatever the host's order or the
 * pointer's alignment; p must have four bytes. 0x12345678 is stored as 78 56 34 12.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace arcpatch {

inline std::uint32_t load_le32(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_le32(std::byte* p, std::uint32_t value) {
  p[0] = static_cast<std::byte>(value);
  p[1] = static_cast<std::byte>(value >> 8);
  p[2] = static_cast<std::byte>(value >> 16);
  p[3] = static_cast<std::byte>(value >> 24);
}

}  // namespace arcpatch
