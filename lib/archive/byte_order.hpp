/*
 * Reads and writes unsigned integers of 16, 32 and 64 bits as little-endian bytes. Working byte by
 * byte makes the result independent of the host's byte order and of the pointer's alignment. The
 * caller must supply as many bytes as the value takes, since no length is checked.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace arcpatch {

inline std::uint16_t load_le16(const std::byte* p) {
  // The bytes 0x34 0x12 give 0x34 | 0x12 << 8 = 0x1234.
  return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8);
}

inline void store_le16(std::byte* p, std::uint16_t value) {
  p[0] = static_cast<std::byte>(value);
  p[1] = static_cast<std::byte>(value >> 8);
}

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

inline std::uint64_t load_le64(const std::byte* p) {
  // Each half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(load_le32(p)) | static_cast<std::uint64_t>(load_le32(p + 4))
                                                        << 32;
}

inline void store_le64(std::byte* p, std::uint64_t value) {
  store_le32(p, static_cast<std::uint32_t>(value));
  store_le32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace arcpatch
