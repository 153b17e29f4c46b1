/*
 * Feeds sequences of writes to a write_behind and checks, after each one, which byte range it
 * hands out: a range ends on a multiple of STEP, and the bytes past that wait for a later write.
 */
#include "patch_run/write_behind.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace arcpatch {
namespace {

constexpr std::int64_t STEP = write_behind::STEP;

struct write {
  std::int64_t offset;
  std::int64_t length;
};

struct case_data {
  const char* what;
  std::vector<write> writes;
  // The loop indexes this by the position in writes, so a shorter list would be read past its end.
  std::vector<std::optional<write_behind::range>> handed;  // one per write
};

// Ranges are offset and length: after 1000 to STEP + 1000, the range starts at 1000 and is STEP -
// 1000 long, ending at STEP, where the next begins.
const std::vector<case_data> cases = {
    {"writes that stay below a step hand out nothing",
     {{0, 100}, {100, STEP - 200}},
     {std::nullopt, std::nullopt}},
    {"the write that reaches a step hands out everything before the step",
     {{0, 100}, {100, STEP}},
     {std::nullopt, write_behind::range{0, STEP}}},
    {"each byte is handed out once, from an unaligned start",
     {{1000, STEP}, {STEP + 1000, STEP}},
     {write_behind::range{1000, STEP - 1000}, write_behind::range{STEP, STEP}}},
    {"one long write hands out every whole step it covers",
     {{10, 3 * STEP}},
     {write_behind::range{10, 3 * STEP - 10}}},
    {"a write elsewhere starts afresh and leaves the old remainder to the flush",
     {{0, STEP + 5}, {5 * STEP - 1, 2}, {5 * STEP + 1, STEP}},
     {write_behind::range{0, STEP}, write_behind::range{5 * STEP - 1, 1},
      write_behind::range{5 * STEP, STEP}}},
    {"a write going back does not hand out its pages a second time at once",
     {{0, 2 * STEP}, {STEP, 100}},
     {write_behind::range{0, 2 * STEP}, std::nullopt}},
};

TEST(WriteBehind, HandsOutWholeStepsOnce) {
  for (const case_data& c : cases) {
    SCOPED_TRACE(c.what);
    // What a write hands out depends on those before it, so each case needs a fresh object.
    write_behind behind;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_EQ(behind.wrote(c.writes[i].offset, c.writes[i].length), c.handed[i]) << i;
    }
  }
}

}  // namespace
}  // namespace arcpatch
