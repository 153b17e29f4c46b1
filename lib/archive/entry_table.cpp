/*
 * Loads the entry table in two reads, the count first and then the records, and checks the
 * archive's length before each, so that a short file is refused with its figures.
 */
#include "archive/entry_table.hpp"

#include <array>
#include <string>

#include "common/failure.hpp"

namespace arcpatch {

entry_table load_entry_table(platform::file& archive, std::int64_t archive_length) {
  if (archive_length < 4) {
    throw failure(archive.name(), "too short for an archive: " + std::to_string(archive_length) +
                                      " bytes, the entry count alone needs 4");
  }
  std::array<std::byte, 4> count_bytes{};
  archive.read_exact_at(0, count_bytes);
  // A count with its top bit set turns negative here and is refused by the range check.
  auto entry_count = static_cast<std::int32_t>(load_le32(count_bytes.data()));
  if (entry_count < 0 || entry_count > MAX_ENTRIES) {
    throw failure(archive.name(), "entry count " + std::to_string(entry_count) +
                                      " is outside 0 to " + std::to_string(MAX_ENTRIES));
  }
  // Must follow the range check, because the count decides how much memory the table takes.
  entry_table table(entry_count);
  // For 10 entries this is 4 + 40 + 120 = 164 bytes; an archive of exactly that length passes,
  // with an empty data area.
  std::int64_t needed = table.layout().data_area_start();
  if (archive_length < needed) {
    throw failure(archive.name(), "too short for its entry table: " + std::to_string(entry_count) +
                                      " entries need " + std::to_string(needed) +
                                      " bytes, the file has " + std::to_string(archive_length));
  }
  // Fills the records in place. Their sizes and offsets are not checked here.
  archive.read_exact_at(table.layout().table_offset(), table.bytes());
  return table;
}

}  // namespace arcpatch
