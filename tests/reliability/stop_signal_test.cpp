#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/archive_model.hpp"
#include "support/run_tool.hpp"
#include "support/stalled_output.hpp"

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
const std::string journal_name = "game.arc.arcpatch-journal";
const std::string recovered = "arcpatch: game.arc: undid an interrupted run\n";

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
  const patch_scenario s = large_appends();
  const bytes& original = s.archive;
  const bytes complete = s.expected();
  const std::string all_lines = "Inserting 00000.raw\nInserting 00001.raw\nInserting 00003.raw\n";

  s.lay_out(dir.path());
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

// The original archive laid out again in `dir`, beside its edits, and patched by a run of its
// own: an undo takes the archive for the one the last run left only with the change time that
// run left it, which no copy of the bytes can give back. Gives the run's journal.
bytes patch_afresh(const std::filesystem::path& dir, const bytes& original) {
  write_file(dir / "game.arc", original);
  std::filesystem::remove(dir / journal_name);
  tool_result run = run_tool(dir, {"game.arc"});
  if (run.exit_status != 0) throw std::runtime_error("the run to undo failed: " + run.err);
  return read_file(dir / journal_name);
}

// The journal and the archive of a run killed while it wrote its table in place, after its movie:
// neither old nor new, for recovery to take back.
struct torn_run {
  bytes archive;
  bytes journal;
};

// The run starts from `base` (the scenario's own archive unless given), with the scenario's
// replacements beside it.
torn_run kill_while_writing_in_place(const patch_scenario& s, const temp_dir& dir,
                                     const bytes* base = nullptr) {
  const bytes& start = base != nullptr ? *base : s.archive;
  s.lay_out(dir.path());
  write_file(dir / "game.arc", start);
  std::filesystem::remove(dir / journal_name);
  std::filesystem::remove(dir / "torn.log");
  if (run_tool(dir.path(), {"game.arc"}, fault_options(dir / "game.arc", dir / "torn.log"))
          .exit_status != 0) {
    throw std::runtime_error("the run to kill failed");
  }
  long table_write = first_call(read_fault_log(dir / "torn.log"), [&](const archive_call& c) {
    return c.writes() && c.offset == s.table_offset();
  });
  write_file(dir / "game.arc", start);
  std::filesystem::remove(dir / journal_name);
  held_run run(dir.path(), {"game.arc"},
               fault_options(dir / "game.arc", dir / "held.log", table_write, "pause"));
  if (!run.reached()) throw std::runtime_error("the run did not reach its table write");
  run.send(SIGKILL);
  run.finish();
  return {read_file(dir / "game.arc"), read_file(dir / journal_name)};
}

// Held at each call of an undo on its folder in turn, the undo gets the signal. Up to its report,
// which it writes before it changes anything, it stops, the archive and the journal as they were,
// and the run can still be undone; from the journal's mark that the undo has begun, it completes.
TEST(StopSignal, StopsAnUndoUntilItWritesAndCompletesItOnceItHasBegun) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  s.lay_out(dir.path());
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
  const bytes patched = read_file(dir / "game.arc");
  // Standard output is a file in the folder, so that the report is one of the calls counted.
  auto undo_options = [&](long at, const std::string& log) {
    tool_options options = fault_options(dir.path(), dir / log, at, "pause");
    options.standard_output = dir / "undo.out";
    return options;
  };
  ASSERT_EQ(run_tool(dir.path(), {"--undo", "game.arc"}, undo_options(0, "count.log")).exit_status,
            0);
  const bytes report = read_file(dir / "undo.out");
  fault_log counted = read_fault_log(dir / "count.log");
  // The journal's header, at its start, is the only write at offset 0.
  const long mark = first_call(
      counted, [](const archive_call& c) { return c.name == "pwritev" && c.offset == 0; });
  ASSERT_GT(mark, 0) << "the undo's mark was not seen";
  EXPECT_EQ(counted.calls[0].name, "write") << "the report is not the undo's first write";

  for (const archive_call& call : counted.calls) {
    for (const stop_signal& signal : stop_signals) {
      SCOPED_TRACE(std::string(signal.name) + " held at the undo's call " +
                   std::to_string(call.number) + " (" + call.name + ")");
      const bytes journal = patch_afresh(dir.path(), s.archive);
      tool_result result;
      {
        held_run run(dir.path(), {"--undo", "game.arc"}, undo_options(call.number, "held.log"));
        ASSERT_TRUE(run.reached());
        run.send(signal.number);
        result = run.finish();
      }
      EXPECT_EQ(result.killed_by, 0) << "the signal ended the undo";
      EXPECT_TRUE(read_file(dir / "undo.out") == report);
      if (call.number < mark) {
        EXPECT_EQ(result.exit_status, 128 + signal.number);
        EXPECT_EQ(result.err, interrupted);
        EXPECT_TRUE(read_file(dir / "game.arc") == patched) << "the stopped undo changed it";
        EXPECT_TRUE(read_file(dir / journal_name) == journal) << "the journal changed";
        tool_result later = run_tool(dir.path(), {"--undo", "game.arc"});
        EXPECT_EQ(later.exit_status, 0) << later.err;
        EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the run cannot be undone now";
      } else {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the undo did not complete";
        tool_result again = run_tool(dir.path(), {"--undo", "game.arc"});
        EXPECT_EQ(again.err, "arcpatch: game.arc: there is no run to undo\n");
      }
    }
  }
}

// The recovery that an undo makes first, of a run killed while it wrote in place, gets the signal
// at each of its calls: once it writes, it completes, and then the undo stops before it begins,
// saying that nothing was changed after the recovery, which did change the archive.
TEST(StopSignal, ARecoveryThatHasBegunToWriteCompletesBeforeTheUndoStops) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  s.lay_out(dir.path());
  const torn_run torn = kill_while_writing_in_place(s, dir);
  ASSERT_FALSE(torn.archive == s.archive);
  run_tool(dir.path(), {"--undo", "game.arc"}, fault_options(dir.path(), dir / "recovery.log"));
  fault_log counted = read_fault_log(dir / "recovery.log");
  ASSERT_TRUE(read_file(dir / "game.arc") == s.archive);
  ASSERT_GE(counted.calls.size(), 3u) << "the recovery's writes were not seen";

  for (const archive_call& call : counted.calls) {
    for (const stop_signal& signal : stop_signals) {
      SCOPED_TRACE(std::string(signal.name) + " held at the recovery's call " +
                   std::to_string(call.number) + " (" + call.name + ")");
      write_file(dir / "game.arc", torn.archive);
      write_file(dir / journal_name, torn.journal);
      tool_result result;
      {
        held_run run(dir.path(), {"--undo", "game.arc"},
                     fault_options(dir.path(), dir / "held.log", call.number, "pause"));
        ASSERT_TRUE(run.reached());
        run.send(signal.number);
        result = run.finish();
      }
      EXPECT_EQ(result.killed_by, 0) << "the signal ended the recovery";
      EXPECT_EQ(result.exit_status, 128 + signal.number) << result.err;
      EXPECT_EQ(result.err, recovered +
                                "arcpatch: game.arc: interrupted; nothing was changed after the "
                                "recovery\n");
      EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the recovery did not complete";
      // A listing refuses while a journal is unfinished.
      EXPECT_EQ(run_tool(dir.path(), {"-t", "game.arc"}).exit_status, 0);
    }
  }
}

// A mode in the folder of the archive, with the fault injector on every file there (the archive,
// its journal and the mode's standard output, a file there too: its lines count as calls).
tool_options folder_options(const temp_dir& dir, const std::string& log, long at = 0) {
  std::filesystem::remove(dir / log);
  tool_options options = fault_options(dir.path(), dir / log, at, at > 0 ? "pause" : "");
  options.standard_output = dir / "mode.out";
  return options;
}

// Each mode that recovers finds the journal of a run killed while it wrote in place, and takes that
// run back; a stop that comes after the recovery, before the mode has changed anything itself,
// ends it. The mode says that nothing was changed after the recovery: "nothing was changed" would
// not be true, the recovery changed the archive. With --json the document says the same.
TEST(StopSignal, AStopAfterARecoveryThatChangedTheArchiveSaysSo) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  s.lay_out(dir.path());
  // With the movie's old bytes in the patch: the revert needs them, and the applies that the
  // signal stops take away the copy that the first apply kept.
  ASSERT_EQ(run_tool(dir.path(), {"--make-patch=fix.apf", "--revertible", "game.arc"}).exit_status,
            0);
  ASSERT_EQ(run_tool(dir.path(), {"--apply=fix.apf", "game.arc"}).exit_status, 0);
  const bytes applied = read_file(dir / "game.arc");
  ASSERT_TRUE(applied == s.expected());
  const std::string stopped =
      "arcpatch: game.arc: interrupted; nothing was changed after the recovery\n";

  // Where the signal comes. An undo makes no call after its recovery (once the killed run is
  // taken back there is no run to undo). A revert, which appends nothing, makes its first one on
  // its journal just before it writes in place, past its last look for a stop; before that it
  // writes its lines on standard output, a write that it gives up when the signal comes.
  enum class moment {
    first_call_after_recovery,  // held there by the fault injector
    last_call_of_recovery,
    waiting_on_output,  // its standard output a pipe that nobody reads
  };
  struct recovering_mode {
    const char* what;
    std::vector<std::string> arguments;
    const bytes& before;  // what the killed run started from, and what the mode finds
    moment when;
  };
  // A revert with --json prints nothing before its document, which comes once it has ended: no
  // moment after its recovery stops it before it writes in place.
  const recovering_mode modes[] = {
      {"a patch run", {"game.arc"}, s.archive, moment::first_call_after_recovery},
      {"a patch run with --json",
       {"--json", "game.arc"},
       s.archive,
       moment::first_call_after_recovery},
      {"an undo", {"--undo", "game.arc"}, s.archive, moment::last_call_of_recovery},
      {"an undo with --json",
       {"--json", "--undo", "game.arc"},
       s.archive,
       moment::last_call_of_recovery},
      {"an apply", {"--apply=fix.apf", "game.arc"}, s.archive, moment::first_call_after_recovery},
      {"an apply with --json",
       {"--json", "--apply=fix.apf", "game.arc"},
       s.archive,
       moment::first_call_after_recovery},
      {"a revert", {"--revert=fix.apf", "game.arc"}, applied, moment::waiting_on_output},
  };
  for (const recovering_mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    const torn_run torn = kill_while_writing_in_place(s, dir, &mode.before);
    ASSERT_FALSE(torn.archive == mode.before);
    // An undo ends with its recovery here: its calls are the recovery's, which each mode makes
    // alike before its own.
    tool_result undone = run_tool(dir.path(), {"--undo", "game.arc"}, folder_options(dir, "r.log"));
    ASSERT_EQ(undone.err, recovered + "arcpatch: game.arc: there is no run to undo\n");
    ASSERT_TRUE(read_file(dir / "game.arc") == mode.before);
    const long recovery = static_cast<long>(read_fault_log(dir / "r.log").calls.size());
    ASSERT_GE(recovery, 3) << "the recovery's writes were not seen";

    write_file(dir / "game.arc", torn.archive);
    write_file(dir / journal_name, torn.journal);
    tool_result result;
    if (mode.when == moment::waiting_on_output) {
      stalled_pipe pipe(dir / "stalled");
      tool_options options;
      options.redirections.push_back({1, dir / "stalled", O_WRONLY});
      tool_process run(dir.path(), mode.arguments, options);
      ASSERT_TRUE(waits_writing_to(run.id(), 1)) << "it never waited on the pipe";
      run.send(SIGTERM);
      std::optional<tool_result> ended = run.wait_at_most(std::chrono::seconds(10));
      ASSERT_TRUE(ended) << "it did not end: it still waits on the pipe";
      result = *ended;
    } else {
      long held = mode.when == moment::first_call_after_recovery ? recovery + 1 : recovery;
      held_run run(dir.path(), mode.arguments, folder_options(dir, "held.log", held));
      ASSERT_TRUE(run.reached());
      run.send(SIGTERM);
      result = run.finish();
    }
    EXPECT_EQ(result.killed_by, 0) << "the signal ended the mode";
    EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.err, recovered + stopped);
    EXPECT_TRUE(read_file(dir / "game.arc") == mode.before) << "the archive is not as it was";
    if (mode.arguments.front() == "--json") {
      nlohmann::json document = nlohmann::json::parse(slurp(dir / "mode.out"));
      EXPECT_EQ(document["status"], 128 + SIGTERM);
      EXPECT_EQ(document["recovery"], "undid_run");
      EXPECT_EQ("arcpatch: game.arc: " + document["error"]["message"].get<std::string>() + "\n",
                stopped);
    }
  }
}

// Every mode whose standard output, or standard error, is a pipe that nobody reads waits in its
// first write there until the reader goes. SIGTERM ends it all the same within moments, with the
// archive as it was: a mode that changes the archive stops as at any point before it writes in
// place; a listing, which changes nothing, is simply ended by the signal, unless it owes a caller
// of --json its document, which then says it was stopped.
TEST(StopSignal, EndsAModeWhoseOutputNobodyReads) {
  const auto [original, edits] = many_small_edits();

  struct stalled_case {
    const char* what;
    std::vector<std::string> arguments;
    int stalled_fd;
    bool after_a_run;  // on the archive as a run left it, with its journal, to undo
    int exit_status;
    bool ended_by_signal;
    bool document = false;  // on standard output, which is not the stalled pipe
  };
  const stalled_case cases[] = {
      {"a run with -v", {"-v", "game.arc"}, 1, false, 128 + SIGTERM, false},
      {"an extraction", {"-x", "-v", "-C", "out", "game.arc"}, 1, false, 128 + SIGTERM, false},
      {"a listing", {"-t", "game.arc"}, 1, false, 128 + SIGTERM, true},
      {"a listing's document", {"-t", "--json", "game.arc"}, 1, false, 128 + SIGTERM, false},
      {"a listing's progress lines",
       {"-t", "--json", "--progress=json", "game.arc"},
       2,
       false,
       128 + SIGTERM,
       false,
       true},
      {"an undo's dry run", {"-n", "--undo", "game.arc"}, 1, true, 128 + SIGTERM, false},
      {"an undo", {"--undo", "game.arc"}, 1, true, 128 + SIGTERM, false},
      // Its refusal waits on standard error: the run has ended already, refused.
      {"a refused run", {"-C", "refused", "game.arc"}, 2, false, 1, false},
  };
  temp_dir dir;
  for (const auto& [index, data] : edits) write_file(dir / raw_name(index), data);
  std::filesystem::create_directories(dir / "refused" / raw_name(0));
  write_file(dir / "game.arc", original);
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
  const bytes patched = read_file(dir / "game.arc");
  const bytes first_journal = read_file(dir / journal_name);

  for (const stalled_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes before = c.after_a_run ? patched : original;
    bytes journal = first_journal;
    if (c.after_a_run) {
      journal = patch_afresh(dir.path(), original);
    } else {
      write_file(dir / "game.arc", original);
      write_file(dir / journal_name, journal);
    }
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    stalled_pipe pipe(dir / "stalled");
    tool_options options;
    options.redirections.push_back({c.stalled_fd, dir / "stalled", O_WRONLY});
    tool_process run(dir.path(), c.arguments, options);
    ASSERT_TRUE(waits_writing_to(run.id(), c.stalled_fd)) << "it never waited on the pipe";
    run.send(SIGTERM);
    std::optional<tool_result> result = run.wait_at_most(std::chrono::seconds(10));
    if (!result) {
      ADD_FAILURE() << "it did not end: it still waits on the pipe";
      continue;
    }
    EXPECT_EQ(result->exit_status, c.exit_status) << result->err;
    EXPECT_EQ(result->killed_by, c.ended_by_signal ? SIGTERM : 0);
    if (c.stalled_fd == 1 && !c.ended_by_signal) {
      EXPECT_EQ(result->err, interrupted);
    }
    if (c.document) {
      nlohmann::json document = nlohmann::json::parse(result->out, nullptr, false);
      EXPECT_EQ(document.value("status", 0), c.exit_status) << result->out;
      EXPECT_EQ(document.value("status_name", ""), "stopped") << result->out;
    }
    EXPECT_TRUE(read_file(dir / "game.arc") == before) << "the archive changed";
    if (c.after_a_run) {
      EXPECT_TRUE(read_file(dir / journal_name) == journal) << "the journal changed";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << "the extraction left files";
  }
}

// A signal that comes before the tool writes to a pipe that nobody reads: what it prints after it
// goes in only as far as it fits at once, and the rest is given up instead of waiting there for
// a reader. Held at an append, the run still has more than a page of its report to print; it
// stops at its next point, and puts the report out before its message, on a pipe that is full or
// has room for a page only.
TEST(StopSignal, GivesUpOutputThatWouldWaitOnceTheSignalHasCome) {
  const auto [original, edits] = many_small_edits();
  temp_dir dir;
  for (const auto& [index, data] : edits) write_file(dir / raw_name(index), data);
  for (std::size_t room : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE("room in the pipe: " + std::to_string(room) + " bytes");
    write_file(dir / "game.arc", original);
    stalled_pipe pipe(dir / "stalled", room);
    tool_options options = fault_options(dir / "game.arc", dir / "held.log", 300, "pause");
    options.redirections.push_back({1, dir / "stalled", O_WRONLY});
    held_run run(dir.path(), {"-v", "game.arc"}, options);
    if (!run.reached_within(std::chrono::seconds(20))) {
      ADD_FAILURE() << "it never reached the append: it waits on the pipe before it";
      continue;
    }
    run.send(SIGTERM);
    std::optional<tool_result> result = run.finish_within(std::chrono::seconds(10));
    if (!result) {
      ADD_FAILURE() << "it did not end: it waits on the pipe";
      continue;
    }
    EXPECT_EQ(result->exit_status, 128 + SIGTERM) << result->err;
    EXPECT_EQ(result->err, interrupted);
    EXPECT_TRUE(read_file(dir / "game.arc") == original) << "the archive changed";
  }
}

// The heartbeat of --progress=json writes while the run's thread waits in one call: once standard
// error is full, a line of its must not wait for a reader, where no stop signal would ever reach
// it, and hold the run's own message and the end of the process. Standard error takes the first
// lines, then fills up while the run is held at its flush; the beats meet the full pipe, and
// SIGTERM still ends the run, undone.
TEST(StopSignal, EndsARunWhoseProgressLinesNobodyReads) {
  patch_scenario s = appends_only();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto flush = std::find_if(counted.calls.begin(), counted.calls.end(),
                            [](const archive_call& call) { return call.name == "fdatasync"; });
  ASSERT_NE(flush, counted.calls.end());
  write_file(dir / "game.arc", s.archive);
  stalled_pipe pipe(dir / "stalled", 4096);
  tool_options options = fault_options(dir / "game.arc", dir / "held.log", flush->number, "pause");
  options.redirections.push_back({2, dir / "stalled", O_WRONLY});
  held_run run(dir.path(), {"--progress=json", "game.arc"}, options);
  ASSERT_TRUE(run.reached_within(std::chrono::seconds(20))) << "it never reached the flush";
  pipe.fill();
  // Beats enough to meet the full pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  run.send(SIGTERM);
  std::optional<tool_result> result = run.finish_within(std::chrono::seconds(10));
  ASSERT_TRUE(result) << "it did not end: a progress line waits on the pipe";
  EXPECT_EQ(result->exit_status, 128 + SIGTERM);
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the archive changed";
}

// The calls that must reach their end are made again when a signal interrupts them, though it
// asks the run to stop: the writes in place and their flush, the movie's reads for the journal's
// digests and for its rewrite, and the undo's writes. Each is held until the signal has come,
// then fails with EINTR.
TEST(StopSignal, CallsThatMustCompleteAreMadeAgainWhenTheSignalInterruptsThem) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  const auto& calls = counted.calls;
  auto in_place = [&](const archive_call& c) {
    return c.writes() && c.offset >= s.data_area_start() &&
           c.offset < static_cast<std::int64_t>(s.archive.size());
  };
  const std::string movie_file = raw_name(s.movies.front());
  s.lay_out(dir.path());
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}, fault_options(dir / movie_file, dir / "reads.log"))
                .exit_status,
            0);
  fault_log movie_reads = read_fault_log(dir / "reads.log");
  // The first read, the read for the journal's digests, the rewrite: three alike.
  ASSERT_EQ(movie_reads.calls.size() % 3, 0u) << "the movie is not read three times alike";
  const auto movie_read_calls = static_cast<long>(movie_reads.calls.size() / 3);

  struct interrupted_call {
    const char* what;
    std::filesystem::path target;
    long call;
  };
  const interrupted_call points[] = {
      {"the movie written in place", dir / "game.arc", first_call(counted, in_place)},
      {"the table written", dir / "game.arc",
       first_call(
           counted,
           [&](const archive_call& c) { return c.writes() && c.offset == s.table_offset(); })},
      {"the flush of the writes in place", dir / "game.arc",
       std::find_if(calls.rbegin(), calls.rend(),
                    [](const archive_call& c) { return c.name == "fdatasync"; })
           ->number},
      {"the movie's read for the journal", dir / movie_file, movie_read_calls + 1},
      {"the movie's read for its rewrite", dir / movie_file, 2 * movie_read_calls + 1},
  };
  for (const interrupted_call& point : points) {
    SCOPED_TRACE(point.what);
    ASSERT_GT(point.call, 0);
    s.lay_out(dir.path());
    held_run run(dir.path(), {"game.arc"},
                 fault_options(point.target, dir / "held.log", point.call, "pause-eintr"));
    ASSERT_TRUE(run.reached());
    run.send(SIGTERM);
    tool_result result = run.finish();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file(dir / "game.arc") == s.expected()) << "the run did not complete";
  }

  SCOPED_TRACE("the undo's first write to the archive");
  held_run undo(dir.path(), {"--undo", "game.arc"},
                fault_options(dir / "game.arc", dir / "held.log", 1, "pause-eintr"));
  ASSERT_TRUE(undo.reached());
  undo.send(SIGTERM);
  tool_result result = undo.finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the undo did not complete";
}

// A read of a replacement that the signal interrupts is not made again: the run stops there, as
// it would at its next point, instead of waiting on a file that may never answer.
TEST(StopSignal, GivesUpAReadOfAReplacementThatTheSignalInterrupts) {
  patch_scenario s = appends_only();
  temp_dir dir;
  s.lay_out(dir.path());
  const std::string large = raw_name(2);
  ASSERT_GT(s.replacements.at(2).size(), std::size_t{MiB});
  held_run run(dir.path(), {"game.arc"},
               fault_options(dir / large, dir / "held.log", 1, "pause-eintr"));
  ASSERT_TRUE(run.reached());
  run.send(SIGTERM);
  tool_result result = run.finish();
  EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.err;
  EXPECT_EQ(result.err, interrupted);
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive);
  fault_log log = read_fault_log(dir / "held.log");
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back().number, 1) << "the interrupted read was made again";
}

}  // namespace
}  // namespace arcpatch::testing
