/*
 * Checks the arithmetic that decides where replacement data may go: at the archive's end, between
 * fills to 256-byte boundaries, or, for a movie, into the slot its entry already has. Limits are
 * tried at the last value that fits and just past it.
 */
#include <gtest/gtest.h>

#include "patch_run/placement.hpp"

namespace arcpatch {
namespace {

TEST(PlanAppend, FillsToTheBoundaryBeforeAndAfter) {
  struct plan_case {
    std::int64_t end, size, data_offset, new_end, fill_before, fill_after;
  };
  // With the end at 600, data starts at 768 after 168 bytes of fill; 10 bytes end at 778, and 246
  // more reach 1024. Empty data still gets the fill before it.
  const plan_case cases[] = {
      {600, 10, 768, 1024, 168, 246},
      {512, 512, 512, 1024, 0, 0},
      {600, 0, 768, 768, 168, 0},
      {0, 1, 0, 256, 0, 255},
      {POSITION_LIMIT - 512, 256, POSITION_LIMIT - 512, POSITION_LIMIT - 256, 0, 0},
  };
  for (const auto& c : cases) {
    auto plan = plan_append(c.end, c.size);
    ASSERT_TRUE(plan) << c.end << "+" << c.size;
    EXPECT_EQ(plan->data_offset, c.data_offset);
    EXPECT_EQ(plan->new_end, c.new_end);
    EXPECT_EQ(plan->fill_before(), c.fill_before);
    EXPECT_EQ(plan->fill_after(), c.fill_after);
  }
}

TEST(PlanAppend, RefusesToReachTwoGibibytes) {
  EXPECT_FALSE(plan_append(POSITION_LIMIT - 256, 1));
  // The filled end counts, not the data's: these 257 bytes stop 255 short of the limit, but the
  // fill after them would reach it.
  EXPECT_FALSE(plan_append(POSITION_LIMIT - 512, 257));
  EXPECT_FALSE(plan_append(POSITION_LIMIT + 5, 0));
  // Rounding this end up to a boundary would overflow 64 bits, so it has to be refused before
  // that.
  EXPECT_FALSE(plan_append(std::numeric_limits<std::int64_t>::max() - 3, 10));
}

TEST(MovieMisfit, AllowsOnlyDataInsideTheOldSlotAndTheOriginalDataArea) {
  auto record = [](std::int32_t size, std::int32_t offset) {
    entry_record r;
    r.set_size(size);
    r.set_offset(offset);
    return r;
  };
  // Data area from 52, archive 1000 bytes long.
  EXPECT_EQ(movie_misfit(3, record(100, 500), 100, 52, 1000), std::nullopt);
  EXPECT_EQ(movie_misfit(3, record(100, 500), 60, 52, 1000), std::nullopt);
  EXPECT_EQ(movie_misfit(3, record(100, 52), 100, 52, 1000), std::nullopt);
  // 900 + 100 is exactly the archive's length and still fits; offset 901 does not.
  EXPECT_EQ(movie_misfit(3, record(100, 900), 100, 52, 1000), std::nullopt);

  EXPECT_EQ(movie_misfit(3, record(100, 500), 101, 52, 1000),
            "movie data of 101 bytes is longer than the 100 bytes of entry 3");
  EXPECT_EQ(movie_misfit(3, record(100, 51), 10, 52, 1000),
            "movie data of 10 bytes cannot go at entry 3's offset 51, before the data area that "
            "starts at 52");
  EXPECT_EQ(movie_misfit(3, record(100, -8), 10, 52, 1000),
            "movie data of 10 bytes cannot go at entry 3's offset -8, before the data area that "
            "starts at 52");
  EXPECT_EQ(movie_misfit(3, record(100, 901), 100, 52, 1000),
            "movie data of 100 bytes at entry 3's offset 901 would run past the archive's end at "
            "1000");
  // A negative size gets its own message instead of counting as a slot that is too short.
  EXPECT_EQ(movie_misfit(3, record(-1, 500), 5, 52, 1000),
            "movie data of 5 bytes cannot go into entry 3: its record holds a negative size, -1");
}

}  // namespace
}  // namespace arcpatch
