// Power cuts during a run that follows another one. What the earlier run left unflushed (it was
// killed, or its last mark in the journal is never flushed) is in the page cache: the next run
// reads it, and a power cut during that run or after it can still lose it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "powercut/run_sequence.hpp"
#include "support/archive_model.hpp"
#include "support/temp_dir.hpp"

namespace arcpatch::testing {
namespace {

constexpr std::int32_t SLOT = 8 * 1024;

command arcpatch(std::vector<std::string> arguments) { return {ARCPATCH_BINARY, arguments}; }

// A short entry, movie slot A, another short entry and movie slot B.
bytes two_movie_slots() {
  return make_archive({{8, 200, 1}, {SLOT, 4096, 2}, {8, 208, 3}, {SLOT, 4096 + SLOT, 4}},
                      4096 + 2 * SLOT + 300);
}

// The journaled run: entry 0 appended, movie A rewritten shorter.
const std::map<std::int32_t, bytes> first_edits = {{0, pattern(300, 1)}, {1, movie(6000, 2, 10)}};
// The run without the journal: movies A, inside what the first run journaled, and B, outside it.
const std::map<std::int32_t, bytes> unjournaled_edits = {{1, movie(5000, 3, 20)},
                                                         {3, movie(7000, 4, 30)}};

std::map<std::string, bytes> as_files(const std::map<std::int32_t, bytes>& edits) {
  std::map<std::string, bytes> files;
  for (const auto& [index, data] : edits) files[raw_name(index)] = data;
  return files;
}

const command patch_run = arcpatch({"-C", "../edits", "game.arc"});
const command empty_run = arcpatch({"-C", "../empty", "game.arc"});
const command unjournaled_run = arcpatch({"--no-journal", "-C", "../edits", "game.arc"});

recording first_run() {
  recording run = record_run({{{"game.arc", two_movie_slots()}}, as_files(first_edits)}, patch_run);
  if (run.result.exit_status != 0) throw std::runtime_error("the first run: " + run.result.err);
  return run;
}

// Kills `run` at each point of its own, and records the next run, its recovery, after each kill.
// A power cut during the recovery or after it, and one more run, must leave one of `acceptable`;
// once the recovery has finished, acceptable[found(killed)]: what it made of the killed run.
void check_recovery_after_kills(const recording& run, const std::vector<outcome>& acceptable,
                                const std::function<std::size_t(std::size_t)>& found) {
  std::size_t states = 0;
  for (std::size_t killed = run.resumed_at; killed <= run.calls.size(); ++killed) {
    SCOPED_TRACE("killed after call " + std::to_string(killed) + " of " +
                 std::to_string(run.calls.size()));
    // With the edits folder empty: nothing to put in, only to recover.
    recording recovery = continue_run(run, killed, patch_run);
    ASSERT_EQ(recovery.result.exit_status, 0) << recovery.result.err;
    crash_check check;
    check.target = "game.arc";
    check.follow_up = empty_run;
    check.acceptable = acceptable;
    check.finished_as = found(killed);
    power_cut_report report = check_power_cuts(recovery, check);
    EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
    states += report.distinct;
  }
  std::printf(
      "power cut during the recovery after a kill at each of %zu points: %zu crash states\n",
      run.calls.size() + 1 - run.resumed_at, states);
}

// A run killed anywhere: its recovery keeps the new archive where the run had written all of it,
// though perhaps not flushed, and gives back the old one otherwise.
TEST(PowerCutAfterAKill, TheRecoveryKeepsWhatItFound) {
  const bytes old = two_movie_slots();
  recording run = first_run();
  const bytes made = run.after.contents("game.arc").value();
  ASSERT_TRUE(made == expected_patch(old, first_edits));
  check_recovery_after_kills(run, {{"old", old}, {"new", made}}, [&](std::size_t killed) {
    return same_bytes(seen_after(run, killed).contents("game.arc").value(), made) ? 1 : 0;
  });
}

// An undo killed anywhere once it had made its first call: its recovery carries it to its end.
// Killed before, it leaves the archive patched.
TEST(PowerCutAfterAKill, TheRecoveryCompletesAnUndo) {
  recording run = first_run();
  recording undo = continue_run(run, run.calls.size(), arcpatch({"--undo", "game.arc"}));
  ASSERT_EQ(undo.result.exit_status, 0) << undo.result.err;
  check_recovery_after_kills(
      undo, {{"patched", run.after.contents("game.arc").value()}, {"undone", two_movie_slots()}},
      [&](std::size_t killed) { return killed > undo.resumed_at ? 1 : 0; });
}

// A revert whose patch's appended data ends the archive cuts it off: the apply, then the revert,
// each recorded on top of the run before. Entry 1's data takes several sectors, so that the cut
// tail does too.
struct cut_revert {
  bytes pristine;
  bytes applied;
  recording revert;
};

cut_revert a_cut_revert() {
  cut_revert made;
  made.pristine = make_archive({{8, 200, 1}, {300, 256, 2}, {8, 600, 3}}, 20 * 1024 + 37);
  const std::map<std::int32_t, bytes> edits = {{0, pattern(40, 1)}, {1, pattern(3000, 2)}};
  temp_dir making;
  write_file(making / "game.arc", made.pristine);
  std::filesystem::create_directory(making / "edits");
  for (const auto& [index, data] : edits) write_file(making / "edits" / raw_name(index), data);
  temp_dir capture;
  process_result patch =
      run_process(arcpatch({"--make-patch", "fix.apf", "-C", "edits", "game.arc"}), making.path(),
                  {}, capture.path());
  if (patch.exit_status != 0) throw std::runtime_error("the patch: " + patch.err);
  recording apply =
      record_run({{{"game.arc", made.pristine}, {"fix.apf", read_file(making / "fix.apf")}}, {}},
                 arcpatch({"--apply", "fix.apf", "game.arc"}));
  if (apply.result.exit_status != 0) throw std::runtime_error("the apply: " + apply.result.err);
  made.applied = apply.after.contents("game.arc").value();
  made.revert =
      continue_run(apply, apply.calls.size(), arcpatch({"--revert", "fix.apf", "game.arc"}));
  if (made.revert.result.exit_status != 0) {
    throw std::runtime_error("the revert: " + made.revert.result.err);
  }
  return made;
}

// Cut off at any moment, the revert leaves the applied archive or the pristine one, and once it
// has finished the pristine one; so does the undo that grows the archive back, the other way.
TEST(PowerCutSequence, ARevertThatCutsTheArchiveLeavesOneOrTheOther) {
  cut_revert c = a_cut_revert();
  ASSERT_TRUE(c.revert.after.contents("game.arc") == c.pristine);
  ASSERT_LT(c.pristine.size(), c.applied.size());
  recording undo = continue_run(c.revert, c.revert.calls.size(), arcpatch({"--undo", "game.arc"}));
  ASSERT_EQ(undo.result.exit_status, 0) << undo.result.err;
  ASSERT_TRUE(undo.after.contents("game.arc") == c.applied);
  for (const auto& [what, run, acceptable] :
       {std::tuple{"a revert that cuts", &c.revert,
                   std::vector<outcome>{{"applied", c.applied}, {"pristine", c.pristine}}},
        std::tuple{"the undo of a revert that cut", &undo,
                   std::vector<outcome>{{"pristine", c.pristine}, {"applied", c.applied}}}}) {
    SCOPED_TRACE(what);
    crash_check check;
    check.target = "game.arc";
    check.follow_up = empty_run;
    check.acceptable = acceptable;
    check.finished_as = 1;
    power_cut_report report = check_power_cuts(*run, check);
    std::printf("power cut, %s: %s\n", what, report.summary(check).c_str());
    EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
  }
}

// A revert that cuts, killed anywhere: its recovery keeps the pristine archive where the revert
// had cut it, and gives back the applied one otherwise.
TEST(PowerCutAfterAKill, TheRecoveryOfARevertThatCutsKeepsWhatItFound) {
  cut_revert c = a_cut_revert();
  check_recovery_after_kills(
      c.revert, {{"applied", c.applied}, {"pristine", c.pristine}}, [&](std::size_t killed) {
        return same_bytes(seen_after(c.revert, killed).contents("game.arc").value(), c.pristine)
                   ? 1
                   : 0;
      });
}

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

struct unjournaled_case {
  std::string name;
  std::string what;
  bool undo_first;  // the first run is undone before the run without the journal
};

void PrintTo(const unjournaled_case& c, std::ostream* out) { *out << c.what; }

class NoJournalRunAfter : public ::testing::TestWithParam<unjournaled_case> {};

// On the disk the journal still says what it said at its last flush, the first run's ranges sealed
// or an undo under way, since the last mark, finished or idle, is not flushed. A run without the
// journal that rewrites movies, cut at any point and run on again, must leave the archive as the
// run before it left it or as it makes it, never with the journal played back over its work. Its
// writes in place are not protected: cut during them, the archive may be neither, but running it
// again with the same files must make it what it makes. Once it had finished, it must be that.
TEST_P(NoJournalRunAfter, LeavesOneRunOrTheOther) {
  const unjournaled_case& c = GetParam();
  const bytes old = two_movie_slots();
  recording before = first_run();
  bytes start = before.after.contents("game.arc").value();
  if (c.undo_first) {
    before = continue_run(before, before.calls.size(), arcpatch({"--undo", "game.arc"}));
    ASSERT_EQ(before.result.exit_status, 0) << before.result.err;
    start = old;
    ASSERT_TRUE(before.after.contents("game.arc") == start);
  }
  recording run =
      continue_run(before, before.calls.size(), unjournaled_run, as_files(unjournaled_edits));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  const bytes made = run.after.contents("game.arc").value();
  ASSERT_TRUE(made == expected_patch(start, unjournaled_edits));

  crash_check check;
  check.target = "game.arc";
  check.follow_up = empty_run;
  check.acceptable = {{c.undo_first ? "undone" : "first", start}, {"unjournaled", made}};
  check.finished_as = 1;
  check.repair = unjournaled_run;
  // From its first write inside the bytes the archive had before it.
  file_id archive = run.after.names.at("game.arc");
  for (std::size_t i = run.resumed_at; i < run.calls.size() && check.repairable_from == NEVER;
       ++i) {
    const fs_call& call = run.calls[i];
    if (call.kind == call_kind::write && call.file == archive &&
        call.offset < static_cast<std::int64_t>(start.size())) {
      check.repairable_from = i + 1;
    }
  }
  ASSERT_NE(check.repairable_from, NEVER);
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, %s: %s\n", c.what.c_str(), report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

// A run refused after it appended, with the journal or without, gives the archive back as the run
// before left it and puts that run's journal back, to be undone. Cut at any point, and after it,
// the next run must find the archive as the first run left it: never the appends of the refused
// one kept under a journal that no longer says how to cut them off (which only a run without the
// journal may leave, and only while it is under way).
TEST(PowerCutSequence, ARefusedRunAfterAFinishedOneLeavesItAsItWas) {
  // Entry 0 appended, then movie A longer than its slot: refused once the append is written.
  const std::map<std::int32_t, bytes> refused_edits = {{0, pattern(3000, 5)},
                                                       {1, movie(SLOT + 1, 6, 10)}};
  recording first = first_run();
  const bytes made = first.after.contents("game.arc").value();
  for (const char* journal : {"", "--no-journal"}) {
    SCOPED_TRACE(*journal != 0 ? journal : "with the journal");
    std::vector<std::string> arguments = {"-C", "../edits", "game.arc"};
    if (*journal != 0) arguments.insert(arguments.begin(), journal);
    recording run =
        continue_run(first, first.calls.size(), arcpatch(arguments), as_files(refused_edits));
    ASSERT_EQ(run.result.exit_status, 1) << run.result.err;
    ASSERT_TRUE(run.after.contents("game.arc") == made);
    crash_check check;
    check.target = "game.arc";
    check.follow_up = empty_run;
    check.acceptable = {{"first", made}};
    check.finished_as = 0;
    power_cut_report report = check_power_cuts(run, check);
    std::printf("power cut, a refused run after a finished one (%s): %s\n",
                *journal != 0 ? journal : "journaled", report.summary(check).c_str());
    if (*journal == 0) {
      EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
      continue;
    }
    // Without the journal nothing says how long the archive was: cut while it appends, it keeps
    // what was appended past its end, which no record points at. Once the run is over, nothing.
    EXPECT_EQ(report.neither, report.longer.at(0)) << report.failure_message(check);
    EXPECT_EQ(report.finished_otherwise + report.wrong_exit, 0u) << report.failure_message(check);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PowerCutSequence, NoJournalRunAfter,
    ::testing::Values(
        unjournaled_case{"AFinishedRun", "--no-journal after a run whose finished mark is volatile",
                         false},
        unjournaled_case{"AnUndo", "--no-journal after an undo whose idle mark is volatile", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace arcpatch::testing
