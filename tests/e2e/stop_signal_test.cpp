#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "e2e/fault_injection.hpp"
#include "e2e/patch_scenario.hpp"
#include "e2e/run_tool.hpp"
#include "support/archive_model.hpp"

// The signals that ask a program to stop: a run they reach while it can still undo everything is
// undone and ends with 128 + the signal; once it writes in place, it completes first.
namespace arcpatch::testing {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr int MOMENTS = 6;  // for each signal
constexpr unsigned SEED = 0x516;

struct stop_signal {
  const char* name;
  int number;
};

const stop_signal stop_signals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};

const std::string interrupted = "arcpatch: game.arc: interrupted; nothing was changed\n";

// The first call the fault injector counted that `is` picks out.
template <typename predicate>
long first_call(const fault_log& counted, predicate is) {
  auto found = std::find_if(counted.calls.begin(), counted.calls.end(), is);
  return found == counted.calls.end() ? 0 : found->number;
}

// Held up at an archive call, the run gets the signal and is let go on. Before its writes in
// place it stops at its next safe point and undoes its appends; from the first of them on, it
// completes.
TEST(StopSignal, UndoesTheRunUntilItWritesInPlaceAndCompletesItAfter) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto original_end = static_cast<std::int64_t>(s.archive.size());
  struct held_point {
    const char* what;
    long call;
    bool undone;
  };
  const held_point points[] = {
      {"the first append",
       first_call(counted,
                  [&](const archive_call& c) { return c.writes() && c.offset >= original_end; }),
       true},
      {"the flush of the appends",
       first_call(counted, [](const archive_call& c) { return c.name == "fdatasync"; }), true},
      {"the movie written in place",
       first_call(counted,
                  [&](const archive_call& c) {
                    return c.writes() && c.offset >= s.data_area_start() && c.offset < original_end;
                  }),
       false},
      {"the table written",
       first_call(
           counted,
           [&](const archive_call& c) { return c.writes() && c.offset == s.table_offset(); }),
       false},
  };
  for (const held_point& point : points) {
    ASSERT_GT(point.call, 0) << point.what << " is not among the archive calls";
    for (const stop_signal& signal : stop_signals) {
      SCOPED_TRACE(std::string(signal.name) + " held at " + point.what);
      s.lay_out(dir.path());
      held_run run(dir.path(), {"game.arc"},
                   fault_options(dir / "game.arc", dir / "held.log", point.call, "pause"));
      ASSERT_TRUE(run.reached());
      run.send(signal.number);
      tool_result result = run.finish();
      EXPECT_EQ(result.killed_by, 0) << "the signal ended the run";
      if (point.undone) {
        EXPECT_EQ(result.exit_status, 128 + signal.number);
        EXPECT_EQ(result.err, interrupted);
        EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the archive was not restored";
      } else {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(read_file(dir / "game.arc") == s.expected()) << "the run did not complete";
      }
      EXPECT_EQ(result.out,
                point.undone ? s.expected_out().substr(0, result.out.size()) : s.expected_out());
    }
  }
}

// nohup starts a program with SIGHUP ignored so that it outlives its terminal; so it stays.
TEST(StopSignal, AHangupIgnoredFromTheStartStaysIgnored) {
  patch_scenario s = appends_only();
  temp_dir dir;
  s.lay_out(dir.path());
  tool_options options = fault_options(dir / "game.arc", dir / "held.log", 1, "pause");
  options.ignored_signals = {SIGHUP};
  held_run run(dir.path(), {"game.arc"}, options);
  ASSERT_TRUE(run.reached());
  run.send(SIGHUP);
  tool_result result = run.finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
}

// Signals at moments spread over a whole run of large appends: whenever one lands, the run is
// either undone to the last byte or, when it came too late to stop it, complete.
TEST(StopSignal, AtRandomMomentsLeavesTheArchiveAsItWasOrComplete) {
  temp_dir dir;
  bytes original = make_archive({{8, 100, 1}, {8, 108, 2}, {8, 116, 3}, {8, 124, 4}}, 1013);
  const std::map<std::int32_t, bytes> edits = {
      {0, pattern(14 * MiB, 1)}, {1, pattern(9 * MiB + 77, 2)}, {3, pattern(5 * MiB + 1, 3)}};
  for (const auto& [index, data] : edits) write_file(dir / raw_name(index), data);
  bytes complete = expected_patch(original, edits);
  const std::string all_lines = "Inserting 00000.raw\nInserting 00001.raw\nInserting 00003.raw\n";

  write_file(dir / "game.arc", original);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
  auto whole_run = std::chrono::steady_clock::now() - start;

  std::mt19937 random(SEED);
  std::uniform_int_distribution<long long> moment(0, whole_run.count());
  int undone = 0, completed = 0, before_caught = 0;
  for (const stop_signal& signal : stop_signals) {
    for (int i = 0; i < MOMENTS; ++i) {
      SCOPED_TRACE(std::string(signal.name) + ", moment " + std::to_string(i));
      write_file(dir / "game.arc", original);
      tool_process run(dir.path(), {"game.arc"});
      std::this_thread::sleep_for(std::chrono::steady_clock::duration(moment(random)));
      run.send(signal.number);
      tool_result result = run.wait();
      bytes after = read_file(dir / "game.arc");
      EXPECT_EQ(result.out, all_lines.substr(0, result.out.size()));
      if (result.killed_by == signal.number) {
        // Only a signal that came before the tool could catch it, before it opened anything.
        ++before_caught;
        EXPECT_TRUE(after == original) << "a run ended by the signal left the archive changed";
      } else if (result.exit_status == 0) {
        ++completed;
        EXPECT_TRUE(after == complete);
      } else {
        ++undone;
        EXPECT_EQ(result.exit_status, 128 + signal.number);
        EXPECT_EQ(result.err, interrupted);
        EXPECT_EQ(after.size(), original.size());
        EXPECT_TRUE(after == original) << "the archive was not restored";
      }
    }
  }
  std::printf(
      "signals sent: %d (seed %#x): %d runs undone, %d completed, %d ended before the signals were "
      "caught\n",
      MOMENTS * 4, SEED, undone, completed, before_caught);
}

}  // namespace
}  // namespace arcpatch::testing
