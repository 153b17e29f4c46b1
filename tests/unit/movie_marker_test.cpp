/*
 * Checks where a four-byte marker makes data count as a movie, and that the answer does not depend
 * on how the data is cut. The table test holds the scanner and the test model to the same answers;
 * the split test then takes that model as its reference.
 */
#include <gtest/gtest.h>

#include <random>

#include "patch_run/movie_marker.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

using testing::byte_values;
using testing::bytes;
using testing::pattern;

// The marker must fit, so at + 4 may not exceed length; reversed writes 43 49 4E 45.
bytes with_marker_at(std::size_t length, std::size_t at, bool reversed = false) {
  bytes data = pattern(length, 3);
  const int marker[4] = {0x45, 0x4E, 0x49, 0x43};
  for (int i = 0; i < 4; ++i)
    data[at + static_cast<std::size_t>(i)] = std::byte(marker[reversed ? 3 - i : i]);
  return data;
}

bool scan(const bytes& data) {
  movie_marker_scanner scanner(static_cast<std::int64_t>(data.size()));
  return scanner.feed(data);
}

struct marker_case {
  const char* what;
  bytes data;
  bool movie;
};

// In 100 bytes a marker at 95 counts and one at 96 does not: at least one byte must follow it.
TEST(MovieMarker, RecognisesExactlyThePositionsZeroToLengthMinusFive) {
  const marker_case cases[] = {
      {"empty", {}, false},
      {"three bytes", byte_values({0x45, 0x4E, 0x49}), false},
      {"just the marker", byte_values({0x45, 0x4E, 0x49, 0x43}), false},
      {"five bytes, marker first", byte_values({0x45, 0x4E, 0x49, 0x43, 0x00}), true},
      {"five bytes, marker last", byte_values({0x00, 0x45, 0x4E, 0x49, 0x43}), false},
      {"marker in the last four bytes", with_marker_at(100, 96), false},
      {"marker one byte earlier", with_marker_at(100, 95), true},
      {"marker at an odd position", with_marker_at(100, 3), true},
      {"reversed marker", with_marker_at(100, 10, true), false},
      {"no marker", pattern(1000, 9), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.data), c.movie) << c.what;
    EXPECT_EQ(testing::is_movie(c.data), c.movie) << c.what << ", in the test model";
  }

  bytes twice = with_marker_at(100, 20);
  std::copy_n(twice.begin() + 20, 4, twice.begin() + 60);
  EXPECT_TRUE(scan(twice));
}

TEST(MovieMarker, ScannerAgreesWithTheTestModelForEverySplit) {
  std::mt19937 random(1);
  for (int round = 0; round < 300; ++round) {
    std::size_t length = 1 + random() % 40;
    bytes data = pattern(length, static_cast<unsigned>(round));
    // Two rounds in three, if long enough, get a marker at 0 to length - 4; the last of these
    // positions must not count.
    if (length >= 4 && round % 3 != 0) {
      data = with_marker_at(length, random() % (length - 3));
    }
    bool whole = testing::is_movie(data);
    for (std::size_t first = 0; first <= length; ++first) {
      for (std::size_t second = first; second <= length; second += 1 + random() % 3) {
        // The scanner keeps state between pieces, so each split needs a new one. Pieces may be
        // empty, as when first is 0.
        movie_marker_scanner scanner(static_cast<std::int64_t>(length));
        scanner.feed(std::span(data).first(first));
        scanner.feed(std::span(data).subspan(first, second - first));
        scanner.feed(std::span(data).subspan(second));
        ASSERT_EQ(scanner.found(), whole)
            << "length " << length << " split " << first << "/" << second;
      }
    }
  }
}

}  // namespace
}  // namespace arcpatch
