/*
 * Groups changed table records into byte ranges counted from the start of the archive, and maps
 * such a range back to a table's own bytes.
 */
#include "archive/table_runs.hpp"

#include "archive/archive_layout.hpp"

namespace arcpatch {

std::vector<byte_range> changed_table_runs(const entry_table& loaded, const entry_table& changed) {
  std::vector<byte_range> runs;
  std::int64_t offset = loaded.layout().table_offset();
  // Puts even record 0 more than RECORD_GAP away, so the first change opens a run before back() is
  // used.
  std::int32_t last = -RECORD_GAP - 1;
  for (std::int32_t i = 0; i < loaded.entry_count(); ++i) {
    if (changed[i] == loaded[i]) continue;
    std::int64_t at = offset + RECORD_BYTES * std::int64_t{i};
    if (i - last <= RECORD_GAP) {
      // Changes at records 3 and 67 give one run of 65 records; 3 and 68 give two.
      runs.back().length = at + RECORD_BYTES - runs.back().offset;
    } else {
      runs.push_back({at, RECORD_BYTES});
    }
    last = i;
  }
  return runs;
}

std::span<const std::byte> table_run_bytes(const entry_table& table, const byte_range& run) {
  auto from = static_cast<std::size_t>(run.offset - table.layout().table_offset());
  return table.bytes().subspan(from, static_cast<std::size_t>(run.length));
}

}  // namespace arcpatch
