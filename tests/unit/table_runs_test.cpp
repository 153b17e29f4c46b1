/*
 * Builds the same numbered records twice, as a plain list and as an entry_table cut out of a model
 * archive, and compares the byte ranges that changed_table_runs reports with ranges worked out by
 * hand. Each case edits the list and a copy of the table in step, so an archive made from the
 * edited list shows what the reported bytes must be. The untouched table stays beside the copy, as
 * the runs come from comparing the two.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "archive/table_runs.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

// A run as the records it covers, first and last.
using record_span = std::pair<std::int32_t, std::int32_t>;

// Sizes, offsets and opaque values all differ from record to record, so bytes taken from the wrong
// record cannot match by chance.
std::vector<record_spec> records_of(std::int32_t count) {
  std::vector<record_spec> records(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    records[static_cast<std::size_t>(i)] = {10 + i, 1000 + 16 * i,
                                            0xAB000000u + static_cast<std::uint32_t>(i)};
  }
  return records;
}

// The archive is made just long enough for its count, skip block and records: with 200 records the
// table starts at 804 and ends at 3204, which is 4 + 16 * 200.
entry_table table_of(const std::vector<record_spec>& records) {
  entry_table table(static_cast<std::int32_t>(records.size()));
  bytes file = make_archive(records, 4 + 16 * records.size());
  std::copy_n(file.begin() + 4 + 4 * static_cast<std::ptrdiff_t>(records.size()),
              table.bytes().size(), table.bytes().begin());
  return table;
}

// Where the records from `first` to `last` lie in an archive of `count` entries: after the count
// and the skip block of 4 bytes an entry, 12 bytes a record.
byte_range bytes_of(std::int32_t count, record_span span) {
  // For 200 entries and the span {3, 5} this gives offset 4 + 800 + 36 = 840 and length 36; both
  // ends of a span count.
  return {4 + 4 * std::int64_t{count} + 12 * std::int64_t{span.first},
          12 * (std::int64_t{span.second} - span.first + 1)};
}

TEST(ChangedTableRuns, JoinsChangedRecordsNoFurtherApartThanTheGap) {
  struct runs_case {
    const char* what;
    std::int32_t count;
    std::set<std::int32_t> changed;
    std::vector<record_span> runs;
    std::set<std::int32_t> rewritten_as_they_were = {};
  };
  constexpr std::int32_t GAP = 64;
  static_assert(RECORD_GAP == GAP, "the cases are laid out for this gap");
  // The gap is a difference of indexes: 10 and 74 join, 10 and 75 do not. A run is measured from
  // its latest record, so 0, 64 and 128 make one.
  const runs_case cases[] = {
      {"no record changed", 200, {}, {}},
      {"records set to what they held are no change", 200, {}, {}, {0, 7, 199}},
      {"the first record alone", 200, {0}, {{0, 0}}},
      {"the last record alone", 200, {199}, {{199, 199}}},
      {"the first and the last, far apart", 200, {0, 199}, {{0, 0}, {199, 199}}},
      {"the only record of a table of one", 1, {0}, {{0, 0}}},
      {"records side by side", 200, {3, 4, 5}, {{3, 5}}},
      {"every record", 5, {0, 1, 2, 3, 4}, {{0, 4}}},
      {"two records the gap apart are one run", 200, {10, 10 + GAP}, {{10, 10 + GAP}}},
      {"two records one further apart are two",
       200,
       {10, 11 + GAP},
       {{10, 10}, {11 + GAP, 11 + GAP}}},
      {"a run grows record by record past the gap", 200, {0, GAP, 2 * GAP}, {{0, 2 * GAP}}},
      {"a gap inside a run and one between runs",
       300,
       {2, 2 + GAP, 3 + 2 * GAP, 299},
       {{2, 2 + GAP}, {3 + 2 * GAP, 3 + 2 * GAP}, {299, 299}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<record_spec> records = records_of(c.count);
    const entry_table loaded = table_of(records);
    entry_table changed = loaded;
    for (std::int32_t i : c.changed) {
      // A reference, so the list that the expected archive is made from changes together with the
      // table. Record 3 gets a new size, 4 a new offset and 5 both.
      record_spec& r = records[static_cast<std::size_t>(i)];
      // The size, the offset or both, as a run changes them.
      r = {i % 3 == 1 ? r.size : r.size + 1, i % 3 == 0 ? r.offset : r.offset + 256, r.opaque};
      changed[i].set_size(r.size);
      changed[i].set_offset(r.offset);
    }
    // These go through the setters but keep their values, so a run here would mean that calls were
    // tracked instead of contents.
    for (std::int32_t i : c.rewritten_as_they_were) {
      changed[i].set_size(changed[i].size());
      changed[i].set_offset(changed[i].offset());
    }
    std::vector<byte_range> expected;
    for (record_span span : c.runs) expected.push_back(bytes_of(c.count, span));
    std::vector<byte_range> runs = changed_table_runs(loaded, changed);
    ASSERT_EQ(runs, expected);

    // Each run's bytes are the records as they lie in the changed archive, and as they lay before.
    bytes after = make_archive(records, 4 + 16 * records.size());
    // The records are made anew because the list has been edited by now; equal lengths let one
    // run's offsets serve both archives.
    bytes before = make_archive(records_of(c.count), after.size());
    for (const byte_range& run : runs) {
      auto from = after.begin() + run.offset;
      std::span<const std::byte> written = table_run_bytes(changed, run);
      EXPECT_TRUE(bytes(written.begin(), written.end()) == bytes(from, from + run.length));
      std::span<const std::byte> old = table_run_bytes(loaded, run);
      from = before.begin() + run.offset;
      EXPECT_TRUE(bytes(old.begin(), old.end()) == bytes(from, from + run.length));
    }
  }
}

}  // namespace
}  // namespace arcpatch
