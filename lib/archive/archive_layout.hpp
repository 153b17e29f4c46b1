#pragma once

#include <cstdint>

namespace arcpatch {

inline constexpr std::int32_t MAX_ENTRIES = 65536;

// Entry offsets are signed 32-bit, so the archive must stay below this length.
inline constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 31;

// An entry's record in the table: its size, its offset and an opaque word, 4 bytes each.
inline constexpr std::int64_t RECORD_BYTES = 12;

// Where the regions of an archive with `entry_count` entries lie: the count (4 bytes), the skip
// block (4 bytes an entry), the entry table (a record an entry), then the data area. The count is
// checked against MAX_ENTRIES before a layout is made, so these products stay far from overflow.
struct archive_layout {
  std::int32_t entry_count = 0;

  std::int64_t table_offset() const { return 4 + 4 * std::int64_t{entry_count}; }
  std::int64_t table_bytes() const { return RECORD_BYTES * std::int64_t{entry_count}; }
  std::int64_t data_area_start() const { return table_offset() + table_bytes(); }

  friend bool operator==(const archive_layout&, const archive_layout&) = default;
};

}  // namespace arcpatch
