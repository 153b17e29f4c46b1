#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch_file/unreferenced_data.hpp"

namespace arcpatch {
namespace {

struct record_spec {
  std::int32_t size;
  std::int32_t offset;
};

entry_table table_of(const std::vector<record_spec>& records) {
  entry_table table(static_cast<std::int32_t>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    table[static_cast<std::int32_t>(i)].set_size(records[i].size);
    table[static_cast<std::int32_t>(i)].set_offset(records[i].offset);
  }
  return table;
}

bool points_inside(const record_spec& r, std::int64_t start, std::int64_t length) {
  return r.size > 0 && r.offset >= start && std::int64_t{r.offset} + r.size <= length;
}

// Byte by byte: which bytes the moved entries' records point to before and no record after.
patch_file::unreferenced_data counted(const std::vector<record_spec>& before,
                                      const std::vector<record_spec>& after, std::int64_t length,
                                      const std::vector<std::int32_t>& moved) {
  std::int64_t start = 4 + 16 * static_cast<std::int64_t>(before.size());
  std::vector<bool> pointed(static_cast<std::size_t>(length));
  for (const record_spec& r : after) {
    if (!points_inside(r, start, length)) continue;
    for (std::int32_t i = 0; i < r.size; ++i)
      pointed[static_cast<std::size_t>(r.offset + i)] = true;
  }
  std::vector<bool> left(static_cast<std::size_t>(length));
  patch_file::unreferenced_data result;
  for (std::int32_t index : moved) {
    const record_spec& r = before[static_cast<std::size_t>(index)];
    if (!points_inside(r, start, length)) continue;
    bool any = false;
    for (std::int32_t i = 0; i < r.size; ++i) {
      auto at = static_cast<std::size_t>(r.offset + i);
      if (pointed[at]) continue;
      any = true;
      if (!left[at]) ++result.bytes;
      left[at] = true;
    }
    if (any) ++result.entries;
  }
  return result;
}

// Small tables of records that overlap, move, lie outside the data area or are empty, checked
// against the count byte by byte.
TEST(UnreferencedData, CountsEachByteThatTheMovedRecordsLeaveOnce) {
  std::mt19937 random(26);
  constexpr std::int64_t LENGTH = 300;
  for (int round = 0; round < 2000; ++round) {
    std::size_t count = 1 + random() % 6;
    auto some_record = [&] {
      return record_spec{static_cast<std::int32_t>(random() % 40) - 2,
                         static_cast<std::int32_t>(random() % 300)};
    };
    std::vector<record_spec> before(count);
    for (record_spec& r : before) r = some_record();
    std::vector<record_spec> after = before;
    std::vector<std::int32_t> moved;
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 2 == 0) continue;
      moved.push_back(static_cast<std::int32_t>(i));
      if (random() % 3 != 0) after[i] = some_record();
    }
    SCOPED_TRACE("round " + std::to_string(round));
    patch_file::unreferenced_data expected = counted(before, after, LENGTH, moved);
    patch_file::unreferenced_data found =
        patch_file::data_left_unreferenced(table_of(before), table_of(after), LENGTH, moved);
    ASSERT_EQ(found.bytes, expected.bytes);
    ASSERT_EQ(found.entries, expected.entries);
  }
}

}  // namespace
}  // namespace arcpatch
