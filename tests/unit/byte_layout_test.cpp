/*
 * Pins down the byte layout of a 12-byte entry record and the limits of the overflow-checked
 * arithmetic on 64-bit offsets, where a result that does not fit comes back as nullopt.
 */
#include <gtest/gtest.h>

#include <limits>

#include "archive/entry_record.hpp"
#include "common/checked_math.hpp"

namespace arcpatch {
namespace {

TEST(EntryRecord, FieldsAreLittleEndianAtTheirOffsets) {
  entry_record record;
  // Every byte starts with its own value, so the last four, F8 to FB, show that neither setter
  // touches them; opaque() reads them as 0xFBFAF9F8.
  for (int i = 0; i < 12; ++i) record.bytes[static_cast<std::size_t>(i)] = std::byte(0xF0 + i);
  record.set_size(0x04030201);
  record.set_offset(-2);
  const std::byte expected[12] = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03},
                                  std::byte{0x04}, std::byte{0xFE}, std::byte{0xFF},
                                  std::byte{0xFF}, std::byte{0xFF}, std::byte{0xF8},
                                  std::byte{0xF9}, std::byte{0xFA}, std::byte{0xFB}};
  EXPECT_TRUE(std::equal(record.bytes.begin(), record.bytes.end(), expected));
  EXPECT_EQ(record.size(), 0x04030201);
  EXPECT_EQ(record.offset(), -2);
  EXPECT_EQ(record.opaque(), 0xFBFAF9F8u);
}

TEST(CheckedMath, RefusesWhatWouldWrap) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(checked_add(2, 3), 5);
  EXPECT_EQ(checked_add(max, 1), std::nullopt);
  EXPECT_EQ(checked_mul(16, 65536), 1048576);
  EXPECT_EQ(checked_mul(max / 2, 3), std::nullopt);
  EXPECT_EQ(checked_align_up(600, 256), 768);
  EXPECT_EQ(checked_align_up(512, 256), 512);
  EXPECT_EQ(checked_align_up(0, 256), 0);
  // The next multiple of 256 would be 2^63, one more than the largest value. Multiples such as 512
  // and 0 stay as they are.
  EXPECT_EQ(checked_align_up(max - 10, 256), std::nullopt);
}

}  // namespace
}  // namespace arcpatch
