#include "cli/json/progress_lines.hpp"

#include <arcpatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/modes.hpp"

namespace arcpatch {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The progress lines of a mode on a fake clock that moves only when the test says, each line
// kept with the time it was written.
struct fake_lines {
  std::vector<std::string> written;
  std::vector<json_progress::clock::duration> at;
  json_progress::clock::time_point time;
  bool stream_takes_lines = true;
  json_progress lines{"patch",
                      [this](const std::string& line) {
                        if (!stream_takes_lines) return false;
                        written.push_back(line);
                        at.push_back(time - json_progress::clock::time_point());
                        return true;
                      },
                      [this] { return time; }};

  // What the mode has counted so far, told to the lines by tell().
  progress_state state;
  void tell() { lines.reached(state); }

  json last() const { return json::parse(written.back()); }
  // The heartbeat thread's calls, every `step` until `until` from now.
  void beat_for(json_progress::clock::duration until, json_progress::clock::duration step) {
    auto end = time + until;
    while (time < end) {
      time += step;
      lines.beat();
    }
  }
};

const std::vector<std::string> contract_keys = {
    "progress", "mode", "phase", "done", "total", "bytes_done", "bytes_total", "rate", "eta"};

std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(JsonProgress, WritesTheStartingLineAtOnceWithEveryKeyInOrder) {
  fake_lines f;
  f.lines.start();
  ASSERT_EQ(f.written.size(), 1u);
  EXPECT_EQ(f.written[0],
            "{\"progress\":1,\"mode\":\"patch\",\"phase\":\"starting\",\"done\":0,\"total\":null,"
            "\"bytes_done\":0,\"bytes_total\":null,\"rate\":0.0,\"eta\":null}\n");
  EXPECT_EQ(keys_of(f.written[0]), contract_keys);
}

// A change waits for the heartbeat, and for CHANGE_INTERVAL after the last line.
TEST(JsonProgress, WritesAChangeAtMostFourTimesASecond) {
  fake_lines f;
  f.lines.start();
  f.state.total = 100;
  f.state.bytes_total = 100000;
  f.tell();
  f.time += 100ms;
  f.lines.beat();
  EXPECT_EQ(f.written.size(), 1u) << "a change came out 100 ms after the last line";
  f.time += 150ms;
  f.lines.beat();
  ASSERT_EQ(f.written.size(), 2u) << "a change waited past 250 ms";
  EXPECT_EQ(f.last()["total"], 100);
  // A change at every beat of 10 ms for 3 s.
  for (int i = 0; i < 300; ++i) {
    f.time += 10ms;
    ++f.state.done;
    f.tell();
    f.lines.beat();
  }
  // 4 a second, and the two before.
  EXPECT_LE(f.written.size(), 2u + 12u);
  EXPECT_GE(f.written.size(), 2u + 10u);
  for (std::size_t i = 1; i < f.at.size(); ++i) {
    EXPECT_GE(f.at[i] - f.at[i - 1], json_progress::CHANGE_INTERVAL) << "line " << i;
  }
  EXPECT_EQ(f.last()["done"], 300);
}

// The library tells its count each time it may have changed, the first time as the mode starts:
// the same count again is no change, and waits for the heartbeat's second like any quiet time.
TEST(JsonProgress, TheSameCountToldAgainIsNoChange) {
  fake_lines f;
  f.lines.start();
  f.tell();
  f.time += 300ms;
  f.lines.beat();
  EXPECT_EQ(f.written.size(), 1u) << "a count that did not change was written as a change";
  f.state.phase = progress_phase::checking;
  f.tell();
  f.time += 10ms;
  f.lines.beat();
  ASSERT_EQ(f.written.size(), 2u);
  EXPECT_EQ(f.last()["phase"], "checking");
}

TEST(JsonProgress, WritesALineEverySecondWhenNothingChanges) {
  fake_lines f;
  f.lines.start();
  f.beat_for(10s, 100ms);
  EXPECT_GE(f.written.size(), 11u);
  for (std::size_t i = 1; i < f.at.size(); ++i) {
    EXPECT_LE(f.at[i] - f.at[i - 1], 1s) << "line " << i;
  }
  // Nothing to say but that the mode is alive: the same line, but for the time it took.
  EXPECT_EQ(f.last()["phase"], "starting");
  EXPECT_EQ(f.last()["done"], 0);
}

TEST(JsonProgress, WritesTheDoneLineOnceAndNothingAfterIt) {
  fake_lines f;
  f.lines.start();
  f.state.phase = progress_phase::placing;
  f.tell();
  f.time += 50ms;
  f.lines.finish();
  ASSERT_EQ(f.written.size(), 2u) << "the change waits no longer once the mode has ended";
  EXPECT_EQ(f.last()["phase"], "done");
  f.lines.finish();
  f.beat_for(3s, 100ms);
  EXPECT_EQ(f.written.size(), 2u);
}

TEST(JsonProgress, TriesALineAgainThatTheStreamDidNotTake) {
  fake_lines f;
  f.stream_takes_lines = false;
  f.lines.start();
  f.beat_for(2s, 100ms);
  EXPECT_TRUE(f.written.empty());
  f.stream_takes_lines = true;
  f.time += 100ms;
  f.lines.beat();
  ASSERT_EQ(f.written.size(), 1u) << "the line was not tried again at the next beat";
}

// The rate is of the bytes done over the time since the start; the time left is what remains of
// the total at that rate.
TEST(JsonProgress, TellsTheRateAndTheTimeLeftFromTheBytesDone) {
  fake_lines f;
  f.lines.start();
  f.state.total = 4;
  f.state.bytes_total = 10000;
  f.tell();
  f.time += 2s;
  f.state.bytes_done += 2500;
  f.tell();
  f.lines.beat();
  json line = f.last();
  double rate = 2500.0 / 2.0;
  EXPECT_DOUBLE_EQ(line["rate"].get<double>(), rate);
  EXPECT_DOUBLE_EQ(line["eta"].get<double>(), (10000 - 2500) / rate);
  EXPECT_EQ(line["bytes_done"], 2500);
  EXPECT_EQ(line["bytes_total"], 10000);

  // A movie found, to be read once more for its rewrite.
  *f.state.bytes_total += 1000;
  f.tell();
  f.time += 500ms;
  f.state.bytes_done += 1500;
  f.tell();
  ++f.state.done;
  f.tell();
  f.lines.beat();
  line = f.last();
  rate = 4000.0 / 2.5;
  EXPECT_DOUBLE_EQ(line["rate"].get<double>(), rate);
  EXPECT_DOUBLE_EQ(line["eta"].get<double>(), (11000 - 4000) / rate);
  EXPECT_EQ(line["done"], 1);
  EXPECT_EQ(line["total"], 4);
  EXPECT_EQ(line["bytes_total"], 11000);
}

TEST(JsonProgress, HasNoTimeLeftWithoutARateOrATotal) {
  fake_lines f;
  f.lines.start();
  f.state.total = 3;
  f.state.bytes_total = std::nullopt;
  f.tell();
  f.time += 1s;
  f.state.bytes_done += 500;
  f.tell();
  f.lines.beat();
  EXPECT_TRUE(f.last()["eta"].is_null());
  EXPECT_TRUE(f.last()["bytes_total"].is_null());
  EXPECT_DOUBLE_EQ(f.last()["rate"].get<double>(), 500.0);
  f.state.total = 3;
  f.state.bytes_total = 1000;
  f.tell();
  f.time += 1s;
  f.lines.beat();
  EXPECT_DOUBLE_EQ(f.last()["eta"].get<double>(), 500 / (500.0 / 2.0));

  fake_lines idle;
  idle.lines.start();
  idle.state.total = 3;
  idle.state.bytes_total = 1000;
  idle.tell();
  idle.beat_for(1s, 100ms);
  EXPECT_TRUE(idle.last()["eta"].is_null()) << "a time left without a byte done";
  EXPECT_DOUBLE_EQ(idle.last()["rate"].get<double>(), 0.0);
}

// An undo ends in one call: once it has returned, all it counted is done.
TEST(JsonProgress, ACompletedModeHasDoneItsTotals) {
  fake_lines f;
  f.lines.start();
  f.state.total = 3;
  f.state.bytes_total = 700;
  f.tell();
  f.state.phase = progress_phase::undoing;
  f.tell();
  f.time += 1s;
  f.state.done = *f.state.total;
  f.state.bytes_done = *f.state.bytes_total;
  f.tell();
  f.lines.finish();
  EXPECT_EQ(f.last()["done"], 3);
  EXPECT_EQ(f.last()["bytes_done"], 700);
  EXPECT_EQ(f.last()["phase"], "done");
  EXPECT_DOUBLE_EQ(f.last()["eta"].get<double>(), 0.0);
}

TEST(JsonProgress, NamesEachPhaseAsTheLinesDo) {
  const std::pair<progress_phase, const char*> phases[] = {
      {progress_phase::recovering, "recovering"},
      {progress_phase::checking, "checking"},
      {progress_phase::placing, "placing"},
      {progress_phase::writing_in_place, "writing_in_place"},
      {progress_phase::extracting, "extracting"},
      {progress_phase::making, "making"},
      {progress_phase::undoing, "undoing"},
      {progress_phase::finishing, "finishing"},
  };
  for (const auto& [phase, name] : phases) {
    fake_lines f;
    f.lines.start();
    f.state.phase = phase;
    f.tell();
    f.time += 1s;
    f.lines.beat();
    EXPECT_EQ(f.last()["phase"], name);
  }
}

// The progress lines name a mode by the library's name of the mode the command line asks for.
TEST(JsonProgress, NamesEachModeAsTheDocumentDoes) {
  const std::vector<std::pair<cli_mode, std::string>> names = {
      {cli_mode::patch, "patch"},           {cli_mode::list, "list"},
      {cli_mode::extract, "extract"},       {cli_mode::undo, "undo"},
      {cli_mode::make_patch, "make-patch"}, {cli_mode::apply, "apply"},
      {cli_mode::revert, "revert"},         {cli_mode::make_manifest, "make-manifest"},
      {cli_mode::verify, "verify"},         {cli_mode::status, "status"},
      {cli_mode::compact, "compact"},
  };
  for (const auto& [mode, name] : names) EXPECT_EQ(arcpatch_mode_name(library_mode(mode)), name);
}

}  // namespace
}  // namespace arcpatch
