#include "cli/progress_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arcpatch {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// A line on a terminal that never misses a redraw: the clock moves on by a second at every look.
struct terminal {
  std::vector<std::string> drawn;
  progress_line::clock::time_point time;
  progress_line line{true, [this](const std::string& text) { drawn.push_back(text); },
                     [this] { return time += std::chrono::seconds(1); }};

  std::string last() const { return drawn.empty() ? "" : drawn.back(); }
  // The last line drawn, as far as `start` goes.
  std::string last_as_far_as(const std::string& start) const {
    return last().substr(0, start.size());
  }
};

// The speculative start of a movie whose marker comes late was counted, and then its rewrite
// counted it again.
TEST(ProgressLine, CountsTheDataOfALateFoundMovieOnce) {
  terminal t;
  t.line.start(1001);
  t.line.begin("00001.raw", 3 * MiB);
  t.line.copied(MiB);
  t.line.movie_found();
  t.line.copied(2 * MiB);
  t.line.begin("00002.raw", MiB);
  t.line.copied(MiB);
  t.line.placed();
  const std::string one = "\r\033[K1/1001 replacements placed, 1.0 MiB,";
  EXPECT_EQ(t.last_as_far_as(one), one);
  t.line.begin("00001.raw", 3 * MiB);
  t.line.copied(3 * MiB);
  t.line.placed();
  const std::string both = "\r\033[K2/1001 replacements placed, 4.0 MiB,";
  EXPECT_EQ(t.last_as_far_as(both), both);
}

// A replacement compared with its entry places nothing until it differs, and then everything
// read of it; one left alone counts as done without data.
TEST(ProgressLine, CountsTheDataOfAComparedReplacementOnlyOnceItDiffers) {
  terminal t;
  t.line.start(1001);
  t.line.begin("00001.raw", 3 * MiB, true);
  t.line.copied(MiB);
  const std::string compared = "\r\033[K0/1001 replacements placed, 0.0 MiB,";
  EXPECT_EQ(t.last_as_far_as(compared), compared);
  t.line.differs();
  t.line.copied(2 * MiB);
  t.line.placed();
  t.line.begin("00002.raw", 2 * MiB, true);
  t.line.copied(2 * MiB);
  t.line.placed();
  const std::string both = "\r\033[K2/1001 replacements placed, 3.0 MiB,";
  EXPECT_EQ(t.last_as_far_as(both), both);
}

TEST(ProgressLine, SaysHowFarALargeReplacementIsAndHowLongTheRestTakes) {
  terminal t;
  t.line.start(1);
  t.line.begin("00002.raw", 1024 * MiB);  // begun at 1 s
  t.line.copied(183 * MiB);               // drawn at 2 s
  EXPECT_EQ(t.last(),
            "\r\033[K0/1 placed; 00002.raw: 183 of 1024 MiB, 17 %, 183.0 MiB/s, 5 s left");
  t.line.copied(183 * MiB);  // 366 MiB at 3 s
  EXPECT_EQ(t.last(),
            "\r\033[K0/1 placed; 00002.raw: 366 of 1024 MiB, 35 %, 183.0 MiB/s, 4 s left");
  t.line.begin("00003.raw", 64 * MiB * 100);
  t.line.copied(64 * MiB);
  EXPECT_EQ(t.last(),
            "\r\033[K0/1 placed; 00003.raw: 64 of 6400 MiB, 1 %, 64.0 MiB/s, 1 min 39 s left");
  t.line.placed();
  const std::string done = "\r\033[K1/1 replacements placed, ";
  EXPECT_EQ(t.last_as_far_as(done), done);
  t.line.erase();
  EXPECT_EQ(t.last(), "\r\033[K");
}

TEST(ProgressLine, DrawsOnlyForALongRunOnATerminal) {
  terminal t;
  t.line.start(1000);
  t.line.begin("00001.raw", 64 * MiB);
  t.line.copied(64 * MiB);
  t.line.placed();
  t.line.erase();
  EXPECT_TRUE(t.drawn.empty()) << t.last();

  std::vector<std::string> drawn;
  progress_line off(false, [&](const std::string& text) { drawn.push_back(text); });
  off.start(5000);
  off.placed();
  off.erase();
  EXPECT_TRUE(drawn.empty());
}

}  // namespace
}  // namespace arcpatch
