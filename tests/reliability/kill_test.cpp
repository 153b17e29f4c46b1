#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "reliability/patch_scenario.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

constexpr int KILLS = 20;
constexpr unsigned SEED = 0x5EED;  // the same moments on every machine of the same speed

struct tally {
  int untouched = 0;
  int tail_left = 0;
  int complete = 0;
};

// A killed run has either left the original bytes as they were, with possibly some bytes past
// the old end that nothing refers to, or it has got as far as storing the table.
void classify(const bytes& after, const bytes& original, const bytes& complete, tally& counts) {
  if (after == complete) {
    ++counts.complete;
    return;
  }
  ASSERT_GE(after.size(), original.size());
  ASSERT_TRUE(std::equal(original.begin(), original.end(), after.begin()))
      << "the original bytes changed";
  ++(after.size() == original.size() ? counts.untouched : counts.tail_left);
}

TEST(KilledRun, LeavesTheOriginalBytesOrTheWholeRunAndTheNextRunTakesItBack) {
  temp_dir dir;
  const patch_scenario s = large_appends();
  const bytes& original = s.archive;
  const bytes complete = s.expected();

  // Kills are spread over the time one whole run takes here.
  s.lay_out(dir.path());
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
  auto whole_run = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read_file(dir / "game.arc") == complete);

  std::mt19937 random(SEED);
  std::uniform_int_distribution<long long> moment(0, whole_run.count());
  tally counts;
  for (int kill = 0; kill < KILLS; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    write_file(dir / "game.arc", original);
    {
      tool_process run(dir.path(), {"game.arc"});
      std::this_thread::sleep_for(std::chrono::steady_clock::duration(moment(random)));
      run.kill();
      run.wait();
    }
    bytes after = read_file(dir / "game.arc");
    classify(after, original, complete, counts);
    // The next run first takes back what the killed one left, then applies the edits to the
    // archive as it was; a run killed once it had completed stays complete.
    tool_result again = run_tool(dir.path(), {"game.arc"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_TRUE(again.err.empty() ||
                again.err == "arcpatch: game.arc: undid an interrupted run\n" ||
                again.err == "arcpatch: game.arc: found an interrupted run complete\n")
        << again.err;
    EXPECT_TRUE(read_file(dir / "game.arc") ==
                (after == complete ? expected_patch(complete, s.replacements) : complete));
  }
  std::printf(
      "runs killed: %d (seed %#x): %d left the archive untouched, %d left unreferenced bytes past "
      "the old end, %d had completed; every run after them undid the killed one first\n",
      KILLS, SEED, counts.untouched, counts.tail_left, counts.complete);
}

}  // namespace
}  // namespace arcpatch::testing
