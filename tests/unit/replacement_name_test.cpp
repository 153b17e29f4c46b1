#include <gtest/gtest.h>

#include "archive/entry_table.hpp"
#include "patch/replacement_name.hpp"

namespace arcpatch {
namespace {

TEST(ReplacementName, FormatsFiveDigitsAndParsesBackForEveryIndex) {
  EXPECT_EQ(replacement_name(7), "00007.raw");
  EXPECT_EQ(replacement_name(42), "00042.raw");
  EXPECT_EQ(replacement_name(65535), "65535.raw");
  for (std::int32_t index = 0; index < MAX_ENTRIES; ++index) {
    ASSERT_EQ(replacement_index(replacement_name(index)), index);
  }
}

TEST(ReplacementName, OtherNamesNameNoEntry) {
  for (const char* name : {"42.raw", "000042.raw", "00042.RAW", "00042.raw~", "0004a.raw",
                           "-0042.raw", " 0042.raw", "00042raw", "00042.raw.bak", ""}) {
    EXPECT_EQ(replacement_index(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace arcpatch
