#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/archive_layout.hpp"
#include "archive/byte_order.hpp"

namespace arcpatch {

// One record of the entry table, held exactly as it lies in the file: `size`, `offset` and an
// opaque word, each 32-bit little-endian. The opaque word has no accessor that writes.
struct entry_record {
  std::array<std::byte, RECORD_BYTES> bytes{};

  std::int32_t size() const { return static_cast<std::int32_t>(load_le32(&bytes[0])); }
  std::int32_t offset() const { return static_cast<std::int32_t>(load_le32(&bytes[4])); }
  std::uint32_t opaque() const { return load_le32(&bytes[8]); }

  void set_size(std::int32_t size) { store_le32(&bytes[0], static_cast<std::uint32_t>(size)); }
  void set_offset(std::int32_t offset) {
    store_le32(&bytes[4], static_cast<std::uint32_t>(offset));
  }

  friend bool operator==(const entry_record&, const entry_record&) = default;
};

static_assert(sizeof(entry_record) == RECORD_BYTES,
              "records are copied to and from the file as bytes");

}  // namespace arcpatch
