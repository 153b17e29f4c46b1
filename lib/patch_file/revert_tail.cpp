#include "patch_file/revert_tail.hpp"

#include <algorithm>
#include <array>

#include "common/checked_math.hpp"

namespace arcpatch::patch_file {
namespace {

// The end of what the records of `table` point at, or of the table itself: a record that reaches
// past the archive's end points at what lies there, and one that begins past it at nothing.
// `aligned` tells whether data that ends there begins on a multiple of RUN_PADDING_LIMIT, as a
// run places what it appends, and as archives aligned to their sectors place every entry.
struct data_end {
  std::int64_t at = 0;
  bool aligned = false;
};

data_end referenced_end(const entry_table& table, std::int64_t length) {
  std::int64_t start = table.layout().data_area_start();
  data_end end{start, false};
  for (std::int32_t i = 0; i < table.entry_count(); ++i) {
    const entry_record& record = table[i];
    if (record.offset() < start || record.offset() > length) continue;
    std::int64_t size = std::clamp<std::int64_t>(record.size(), 0, length - record.offset());
    std::int64_t at = record.offset() + size;
    bool aligned = size > 0 && record.offset() % RUN_PADDING_LIMIT == 0;
    if (at > end.at) end = {at, aligned};
    if (at == end.at) end.aligned = end.aligned || aligned;
  }
  return end;
}

// Where the data the patch appended begins: the first of its appended entries that the patch
// moved away from its old data.
std::optional<std::int64_t> appended_start(const entry_table& loaded,
                                           std::span<const patch_entry> entries) {
  std::optional<std::int64_t> start;
  for (const patch_entry& entry : entries) {
    std::int64_t offset = loaded[entry.index].offset();
    if (entry.in_place || offset == entry.old_offset) continue;
    start = std::min(start.value_or(offset), offset);
  }
  return start;
}

// The zero bytes just before `at`, down to `floor`, taken for the run's padding: fewer than
// RUN_PADDING_LIMIT of them, or none.
std::int64_t padding_before(platform::file& archive, std::int64_t at, std::int64_t floor) {
  std::int64_t from = std::max(floor, at - RUN_PADDING_LIMIT);
  std::array<std::byte, RUN_PADDING_LIMIT> bytes{};
  auto window = std::span(bytes).first(static_cast<std::size_t>(at - from));
  archive.read_exact_at(from, window);
  auto last =
      std::find_if(window.rbegin(), window.rend(), [](std::byte b) { return b != std::byte{0}; });
  auto zeros = static_cast<std::int64_t>(last - window.rbegin());
  return zeros < RUN_PADDING_LIMIT ? zeros : 0;
}

}  // namespace

std::optional<std::int64_t> revert_cut(platform::file& archive, const entry_table& loaded,
                                       const entry_table& restored, std::int64_t length,
                                       std::span<const patch_entry> entries,
                                       std::optional<std::int64_t> length_before_last_run) {
  std::optional<std::int64_t> start = appended_start(loaded, entries);
  data_end kept = referenced_end(restored, length);
  if (!start || *start < kept.at || *start >= length) return std::nullopt;
  if (std::optional<std::int64_t> found = length_before_last_run;
      found && *found >= kept.at && checked_align_up(*found, RUN_PADDING_LIMIT) == *start) {
    return *found;
  }
  // After aligned data the archive ended on a multiple of 256 when the patch went in: a run pads
  // its end so, and an archive aligned to its sectors ends so. Then the apply wrote no padding.
  if (kept.aligned) return *start;
  return *start - padding_before(archive, *start, kept.at);
}

}  // namespace arcpatch::patch_file
