#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/run_tool.hpp"

// The heartbeat of --progress=json: a caller never sees the lines stop while the run's thread
// waits in one long call, here the flush of the appends, held by the fault injector.
namespace arcpatch::testing {
namespace {

using json = nlohmann::json;

// The flush of the appends in a run of the scenario, as the fault injector counts the calls.
long flush_call(const patch_scenario& s, const std::filesystem::path& directory) {
  fault_log counted = count_archive_calls(s, directory);
  auto flush = std::find_if(counted.calls.begin(), counted.calls.end(),
                            [](const archive_call& call) { return call.name == "fdatasync"; });
  if (flush == counted.calls.end()) throw std::runtime_error("the run flushes nothing");
  return flush->number;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ProgressHeartbeat, LinesKeepComingWhileOneCallHoldsTheRun) {
  patch_scenario s = appends_only();
  temp_dir dir;
  long flush = flush_call(s, dir.path());
  write_file(dir / "game.arc", s.archive);

  held_run run(dir.path(), {"--progress=json", "game.arc"},
               fault_options(dir / "game.arc", dir / "held.log", flush, "pause"));
  ASSERT_TRUE(run.reached()) << "the run never flushed its appends";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  tool_result result = run.finish();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());

  // The flush is what the run does while it finishes; a line a second at least, and a change
  // line, came while it was held: about 3. Counted loosely, as a loaded machine slows the beat.
  int finishing = 0;
  for (const std::string& line : lines_of(result.err)) {
    json object = json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    finishing += object["phase"] == "finishing";
  }
  EXPECT_GE(finishing, 2) << result.err;
  EXPECT_LE(finishing, 15) << result.err;
}

// Stopped by a signal, the run says so, and the done line follows as the last.
TEST(ProgressHeartbeat, AStoppedRunEndsWithItsMessageThenTheDoneLine) {
  patch_scenario s = appends_only();
  temp_dir dir;
  long flush = flush_call(s, dir.path());
  write_file(dir / "game.arc", s.archive);
  held_run run(dir.path(), {"--progress=json", "game.arc"},
               fault_options(dir / "game.arc", dir / "held.log", flush, "pause"));
  ASSERT_TRUE(run.reached()) << "the run never flushed its appends";
  run.send(SIGTERM);
  tool_result result = run.finish();
  EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the archive changed";
  std::vector<std::string> lines = lines_of(result.err);
  ASSERT_GE(lines.size(), 3u) << result.err;
  EXPECT_EQ(json::parse(lines.front())["phase"], "starting");
  EXPECT_EQ(lines[lines.size() - 2], "arcpatch: game.arc: interrupted; nothing was changed");
  json last = json::parse(lines.back());
  EXPECT_EQ(last["phase"], "done");
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    EXPECT_NE(json::parse(lines[i], nullptr, false)["phase"], "done") << lines[i];
  }
}

}  // namespace
}  // namespace arcpatch::testing
