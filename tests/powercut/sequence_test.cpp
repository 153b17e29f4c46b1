// Power cuts during a run that follows another one. What the earlier run left unflushed (it was
// killed, or its last mark in the journal is never flushed) is in the page cache: the next run
// reads it, and a power cut during that run or after it can still lose it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "powercut/run_sequence.hpp"
#include "support/archive_model.hpp"

namespace arcpatch::testing {
namespace {

struct carried_case {
  const char* what;
  std::vector<std::string> next;  // the sample writer's arguments for the run after the append
  bool loses_a_finished;          // some state after the next run finished is the old file
};

const carried_case carried_cases[] = {
    {"an overwrite flushed", {"overwrite", "game.arc", "0", "512"}, false},
    {"a rewrite followed by a flush of another file", {"wrong-flush", "game.arc"}, true},
};

// An append never flushed, then a run that changes the file: until a flush of the file itself,
// a power cut during the second run can still lose the first one's append.
TEST(PowerCutSequenceHarness, KeepsWhatAnEarlierRunLeftUnflushedVolatile) {
  const command writer{ARCPATCH_SAMPLE_WRITER, {"no-flush", "game.arc"}};
  const bytes old = pattern(20 * 1024 + 37, 5);
  recording append = record_run({{{"game.arc", old}}, {}}, writer);
  ASSERT_EQ(append.result.exit_status, 0) << append.result.err;
  for (const carried_case& c : carried_cases) {
    SCOPED_TRACE(c.what);
    recording run = continue_run(append, append.calls.size(), {ARCPATCH_SAMPLE_WRITER, c.next});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    crash_check check;
    check.target = "game.arc";
    check.acceptable = {{"old", old}, {"new", run.after.contents("game.arc").value()}};
    check.finished_as = 1;
    power_cut_report report = check_power_cuts(run, check);
    std::printf("power cut, an append never flushed, then %s: %s\n", c.what,
                report.summary(check).c_str());
    EXPECT_EQ(report.points, run.calls.size() - run.resumed_at + 1);
    EXPECT_GT(report.came_back[0], 0u) << "the append was never lost";
    EXPECT_EQ(report.finished_otherwise > 0, c.loses_a_finished) << report.failure_message(check);
  }
}

}  // namespace
}  // namespace arcpatch::testing
