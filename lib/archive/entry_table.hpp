#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive_layout.hpp"
#include "archive/entry_record.hpp"
#include "platform/file.hpp"

namespace arcpatch {

class entry_table {
 public:
  explicit entry_table(std::int32_t entry_count)
      : layout_{entry_count}, records_(static_cast<std::size_t>(entry_count)) {}

  std::int32_t entry_count() const { return layout_.entry_count; }
  const archive_layout& layout() const { return layout_; }

  entry_record& operator[](std::int32_t index) { return records_[static_cast<std::size_t>(index)]; }
  const entry_record& operator[](std::int32_t index) const {
    return records_[static_cast<std::size_t>(index)];
  }

  std::span<std::byte> bytes() { return std::as_writable_bytes(std::span(records_)); }
  std::span<const std::byte> bytes() const { return std::as_bytes(std::span(records_)); }

  friend bool operator==(const entry_table&, const entry_table&) = default;

 private:
  archive_layout layout_;
  std::vector<entry_record> records_;
};

// Checks the header of an archive `archive_length` bytes long and reads its entry table.
// Refuses an archive too short for its header or its table, or whose count lies outside
// 0 to MAX_ENTRIES.
entry_table load_entry_table(platform::file& archive, std::int64_t archive_length);

}  // namespace arcpatch
