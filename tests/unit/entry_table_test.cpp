/*
 * Checks how an archive's entry table is read, which headers are refused, and how edited records
 * look as bytes. The tests build an archive in memory, write it to a temporary folder and read it
 * back through load_entry_table, which takes the open file and its length. The layout they rely on
 * is a 4-byte count, 4 skipped bytes per entry, then 12 bytes per record, so the data area starts
 * at 4 + 16 * count.
 */
#include <gtest/gtest.h>

#include <utility>

#include "archive/entry_table.hpp"
#include "common/failure.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

// The table is returned after the archive's handle has closed, so it has to hold its records
// itself.
entry_table load(const temp_dir& dir, const bytes& content) {
  write_file(dir / "a.arc", content);
  auto archive = platform::file::open(dir / "a.arc", platform::open_mode::update);
  return load_entry_table(archive, static_cast<std::int64_t>(content.size()));
}

TEST(LoadEntryTable, ReadsTheRecordsAfterTheSkipBlock) {
  temp_dir dir;
  // The size of -1 loads like the other one: loading does not judge a record's values, extraction
  // does.
  bytes content = make_archive({{10, 100, 0xDEADBEEF}, {-1, 200, 7}}, 300);
  entry_table table = load(dir, content);
  ASSERT_EQ(table.entry_count(), 2);
  EXPECT_EQ(table[0].size(), 10);
  EXPECT_EQ(table[0].offset(), 100);
  EXPECT_EQ(table[0].opaque(), 0xDEADBEEFu);
  EXPECT_EQ(table[1].size(), -1);
  // With two entries the table starts at 4 + 4 * 2 = 12 and the data area at 12 + 12 * 2 = 36.
  EXPECT_EQ(table.layout().table_offset(), 12);
  EXPECT_EQ(table.layout().data_area_start(), 36);
}

TEST(LoadEntryTable, AcceptsAnEmptyTableAndTheLargestOne) {
  temp_dir dir;
  EXPECT_EQ(load(dir, byte_values({0, 0, 0, 0})).entry_count(), 0);

  std::vector<record_spec> records(MAX_ENTRIES);
  for (std::int32_t i = 0; i < MAX_ENTRIES; ++i)
    records[static_cast<std::size_t>(i)] = {i, -i, 3u * static_cast<std::uint32_t>(i)};
  // The file ends exactly where the table does, so the largest count must load with no data behind
  // it.
  bytes content = make_archive(records, 4 + 16 * MAX_ENTRIES);
  entry_table table = load(dir, content);
  ASSERT_EQ(table.entry_count(), MAX_ENTRIES);
  EXPECT_EQ(table[MAX_ENTRIES - 1].offset(), -(MAX_ENTRIES - 1));
  EXPECT_EQ(table[MAX_ENTRIES - 1].opaque(), 3u * (MAX_ENTRIES - 1));
  EXPECT_TRUE(std::equal(table.bytes().begin(), table.bytes().end(),
                         content.begin() + 4 + 4 * MAX_ENTRIES));
}

TEST(LoadEntryTable, RefusesHeadersOutsideTheFormat) {
  struct header_case {
    bytes content;
    std::string message;
  };
  auto count_only = [](std::uint32_t count, std::size_t length) {
    bytes b(length);
    // The lowest byte goes first: 65537 becomes 1, 0, 1, 0. The length must be at least 4 for
    // these writes to stay inside.
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = std::byte(count >> (8 * i));
    return b;
  };
  // The count 0xFFFFFFFF is read as a signed -1. Three entries need 4 + 16 * 3 = 52 bytes, so 51
  // is one too few.
  const header_case cases[] = {
      {{}, "too short for an archive: 0 bytes, the entry count alone needs 4"},
      {byte_values({3, 0}), "too short for an archive: 2 bytes, the entry count alone needs 4"},
      {count_only(0xFFFFFFFF, 64), "entry count -1 is outside 0 to 65536"},
      {count_only(65537, 64), "entry count 65537 is outside 0 to 65536"},
      {count_only(3, 20),
       "too short for its entry table: 3 entries need 52 bytes, the file has 20"},
      {count_only(3, 51),
       "too short for its entry table: 3 entries need 52 bytes, the file has 51"},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    try {
      load(dir, c.content);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const failure& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.file(), (dir / "a.arc").string());
    }
  }
}

// What the run writes back at table_offset() is the table's bytes: they must be the records as
// they lie in the file, with only the changed fields changed.
TEST(EntryTable, HoldsTheRecordsAsTheyLieInTheFile) {
  temp_dir dir;
  bytes content = make_archive({{10, 100, 1}, {20, 200, 2}, {30, 300, 3}}, 400);
  write_file(dir / "a.arc", content);
  auto archive = platform::file::open(dir / "a.arc", platform::open_mode::read);
  entry_table table = load_entry_table(archive, 400);
  table[1].set_size(99);
  table[1].set_offset(512);
  ASSERT_EQ(table.layout().table_offset(), 16);
  bytes expected(content.begin() + 16, content.begin() + 16 + 36);
  // Record 1 starts 12 bytes into the table. Its size 99 is stored as 99, 0, 0, 0 and its offset
  // 512 as 0, 2, 0, 0; its last four bytes stay.
  std::size_t at = 12;
  for (std::byte b : byte_values({99, 0, 0, 0, 0, 2, 0, 0})) expected[at++] = b;
  std::span<const std::byte> stored = std::as_const(table).bytes();
  EXPECT_TRUE(bytes(stored.begin(), stored.end()) == expected);
}

}  // namespace
}  // namespace arcpatch
