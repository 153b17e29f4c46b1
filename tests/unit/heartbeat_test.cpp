#include "cli/heartbeat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace arcpatch {
namespace {

using namespace std::chrono_literals;

// The beats come while the thread that made the heartbeat is busy elsewhere, and none comes once
// the heartbeat is gone. The bounds are loose: only that beats come at all, and stop.
TEST(Heartbeat, BeatsWhileTheRunsThreadIsBusyAndStopsWhenDestroyed) {
  std::atomic<int> beats{0};
  std::optional<heartbeat> beating;
  beating.emplace(10ms, [&] { ++beats; });
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(beats.load(), 5);
  beating.reset();
  int at_end = beats.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(beats.load(), at_end);
}

// Destroyed at once, it ends without waiting out its interval.
TEST(Heartbeat, EndsAtOnceWhenDestroyed) {
  auto began = std::chrono::steady_clock::now();
  {
    heartbeat slow(1h, [] {});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

}  // namespace
}  // namespace arcpatch
