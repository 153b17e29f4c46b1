/*
 * Asks copy_buffer for 1 byte, 4097 bytes and 1 MiB, and checks that each has that exact size and
 * an aligned start.
 */
#include "common/copy_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace arcpatch {
namespace {

TEST(CopyBuffer, StartsOnAPageAndHoldsItsSize) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4097}, std::size_t{1} << 20}) {
    copy_buffer buffer(size);
    EXPECT_EQ(buffer.bytes().size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.bytes().data()) % copy_buffer::ALIGNMENT, 0u);
  }
}

}  // namespace
}  // namespace arcpatch
