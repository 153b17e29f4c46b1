#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch_run/unchanged_check.hpp"
#include "platform/file.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

// Which replaced entries may hold their entry's data already is decided before a byte is read:
// each is told apart from the archive model, given replacements that hold their entry's data.
TEST(UnchangedCheck, LeavesOutDataThatAnotherReplacedEntrySharesAndRecordsOutsideTheDataArea) {
  struct sharing_case {
    const char* what;
    std::vector<record_spec> records;  // the data area starts at 4 + 16 * 5 = 84
    std::set<std::int32_t> replaced;
  };
  constexpr std::size_t LENGTH = 1000;
  // Ranges are half open. In the chain, 200 to 220, 210 to 230 and 225 to 240 overlap in turn,
  // while the last entry starts at 240 and shares nothing. In the final case the first two records
  // start before 84 and the third ends at 1008, past the 1000 bytes.
  const sharing_case cases[] = {
      {"one entry's data holds two others that lie apart from each other",
       {{100, 200}, {10, 210}, {10, 250}, {10, 400}, {10, 500}},
       {0, 1, 2, 3}},
      {"data that ends where the next begins",
       {{10, 200}, {10, 210}, {10, 220}, {10, 400}, {10, 500}},
       {0, 1, 2}},
      {"a chain of overlaps, and data that begins where the chain ends",
       {{20, 200}, {20, 210}, {15, 225}, {10, 240}, {10, 500}},
       {0, 1, 2, 3}},
      {"the same data in two records",
       {{30, 300}, {30, 300}, {10, 400}, {10, 500}, {10, 600}},
       {0, 1}},
      {"data shared with an entry that is not replaced",
       {{20, 200}, {20, 210}, {10, 400}, {10, 500}, {10, 600}},
       {0}},
      {"an empty record inside another's data",
       {{20, 200}, {0, 205}, {10, 400}, {10, 500}, {10, 600}},
       {0, 1}},
      {"records in the table or past the end, over the data of others",
       {{20, 60}, {40, 70}, {16, LENGTH - 8}, {20, LENGTH - 20}, {10, 90}},
       {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    bytes content = make_archive(c.records, LENGTH);
    write_file(dir / "a.arc", content);
    platform::file archive = platform::file::open(dir / "a.arc", platform::open_mode::read);
    entry_table loaded = load_entry_table(archive, static_cast<std::int64_t>(LENGTH));
    std::vector<replacement> replacements;
    std::map<std::int32_t, bytes> as_they_are;
    for (std::int32_t index : c.replaced) {
      // No file is created at these paths; the test passes only an index and a size to the check.
      replacements.push_back({index, raw_name(index), dir / raw_name(index)});
      record_spec r = c.records[static_cast<std::size_t>(index)];
      auto size = static_cast<std::size_t>(r.size);
      auto from = content.begin() + r.offset;
      // A record running past the end has no complete data to copy, so a pattern of its size is
      // used. The record {20, 980} ends exactly at 1000 and is still copied.
      as_they_are[index] =
          r.offset + size <= LENGTH ? bytes(from, from + r.size) : pattern(size, 1);
    }
    stop_check never_stop({}, archive);
    unchanged_check check(archive, loaded, static_cast<std::int64_t>(LENGTH), replacements, 256,
                          never_stop);
    std::map<std::int32_t, bytes> changed = changed_only(content, as_they_are);
    for (std::int32_t index : c.replaced) {
      SCOPED_TRACE("entry " + std::to_string(index));
      // The size matches the record's own, so a difference in length cannot be what rules an entry
      // out.
      auto size = static_cast<std::int64_t>(as_they_are[index].size());
      EXPECT_EQ(check.may_be_unchanged(index, size), changed.count(index) == 0);
    }
  }
}

}  // namespace
}  // namespace arcpatch
