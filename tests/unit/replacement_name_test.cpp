/*
 * Checks that a replacement's file name gives its entry index only in the exact form of five
 * digits and ".raw".
 */
#include <gtest/gtest.h>

#include "archive/archive_layout.hpp"
#include "archive/replacement_name.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

TEST(ReplacementName, ParsesTheNameOfEveryIndex) {
  EXPECT_EQ(replacement_index("00007.raw"), 7);
  EXPECT_EQ(replacement_index("00042.raw"), 42);
  EXPECT_EQ(replacement_index("65535.raw"), 65535);
  for (std::int32_t index = 0; index < MAX_ENTRIES; ++index) {
    ASSERT_EQ(replacement_index(testing::raw_name(index)), index);
  }
}

TEST(ReplacementName, OtherNamesNameNoEntry) {
  // "-0042" and " 0042" have the right length, so counting characters is not enough: a sign or
  // space must not pass as a digit.
  for (const char* name : {"42.raw", "000042.raw", "00042.RAW", "00042.raw~", "0004a.raw",
                           "-0042.raw", " 0042.raw", "00042raw", "00042.raw.bak", ""}) {
    EXPECT_EQ(replacement_index(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace arcpatch
