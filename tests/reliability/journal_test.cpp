#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/run_tool.hpp"

// The journal against the real binary: a run killed while it writes in place, and a journal that
// cannot be written.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const std::string journal_name = "game.arc.arcpatch-journal";

std::vector<std::string> files_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Killed while it writes the table in place, after its movie was written: the archive is then
// neither old nor new. Nothing reads it in that state, and the next run gives back the old one.
TEST(InterruptedRun, IsRefusedByEveryReaderAndTakenBackByTheNextRun) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto table_write = std::find_if(
      counted.calls.begin(), counted.calls.end(),
      [&](const archive_call& call) { return call.writes() && call.offset == s.table_offset(); });
  ASSERT_NE(table_write, counted.calls.end());

  write_file(dir / "game.arc", s.archive);
  {
    held_run run(dir.path(), {"game.arc"},
                 fault_options(dir / "game.arc", dir / "held.log", table_write->number, "pause"));
    ASSERT_TRUE(run.reached());
    run.send(SIGKILL);
    EXPECT_EQ(run.finish().exit_status, 128 + SIGKILL);
  }
  bytes torn = read_file(dir / "game.arc");
  ASSERT_FALSE(torn == s.archive);
  ASSERT_FALSE(torn == s.expected());

  fs::create_directory(dir / "out");
  fs::create_directory(dir / "empty");
  const std::string refused = "arcpatch: game.arc: a run that was cut off left its journal " +
                              journal_name +
                              ": a patch run on the archive (without -n) undoes it first\n";
  for (const std::vector<std::string>& reader : {std::vector<std::string>{"-n", "game.arc"},
                                                 {"-t", "game.arc"},
                                                 {"-x", "-C", "out", "game.arc"},
                                                 {"-n", "--undo", "game.arc"}}) {
    SCOPED_TRACE(reader[0] + " " + reader[1]);
    tool_result result = run_tool(dir.path(), reader);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, refused);
    EXPECT_TRUE(read_file(dir / "game.arc") == torn);
    EXPECT_TRUE(files_in(dir / "out").empty());
  }

  // A recovery whose first write fails has begun to change the archive: it says so (exit 3), and
  // leaves the journal for the next run to play back again.
  tool_result failed = run_tool(dir.path(), {"-C", "empty", "game.arc"},
                                fault_options(dir / "game.arc", dir / "recovery.log", 1, "eio"));
  EXPECT_EQ(failed.exit_status, 3) << failed.err;
  EXPECT_NE(failed.err.find("only partly put back; the next run of arcpatch plays its journal "
                            "back again"),
            std::string::npos)
      << failed.err;

  tool_result next = run_tool(dir.path(), {"-C", "empty", "game.arc"});
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.err, "arcpatch: game.arc: undid an interrupted run\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive);
  // Played back, the journal has nothing left to undo.
  tool_result undo = run_tool(dir.path(), {"--undo", "game.arc"});
  EXPECT_EQ(undo.exit_status, 1);
  EXPECT_EQ(undo.err, "arcpatch: game.arc: there is no run to undo\n");
}

// Two movies whose slots overlap, where they agree, are journaled as two ranges over the same
// bytes. Killed once every byte is written, before the flush that completes the run, the run is
// found complete: each range holds what was planned for it. Killed while it writes in place, the
// run is undone exactly, whichever movie it was writing.
TEST(InterruptedRun, OfTwoMoviesSharingBytesIsFoundCompleteOrUndoneExactly) {
  patch_scenario s = two_movies_sharing_bytes();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  ASSERT_EQ(counted.calls.back().name, "fdatasync");
  auto [first_slot, first_end] = s.movie_slots()[0];
  auto [second_slot, second_end] = s.movie_slots()[1];
  ASSERT_LT(second_slot, first_end);
  auto write_at = [&](std::int64_t offset) {
    auto call =
        std::find_if(counted.calls.begin(), counted.calls.end(),
                     [&](const archive_call& c) { return c.writes() && c.offset == offset; });
    return call == counted.calls.end() ? 0 : call->number;
  };
  const std::int64_t buffer = 1 << 20;
  struct kill_case {
    const char* what;
    long call;  // the run is held and killed just before it
    bool complete;
  };
  const kill_case cases[] = {
      {"in the middle of the first movie", write_at(first_slot + buffer), false},
      {"the first movie written, before the second", write_at(second_slot), false},
      {"in the middle of the second movie, over the first one's bytes",
       write_at(second_slot + buffer), false},
      {"every byte written, before the last flush", counted.calls.back().number, true},
  };
  fs::create_directory(dir / "empty");
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.call, 0);
    write_file(dir / "game.arc", s.archive);
    fs::remove(dir / journal_name);
    {
      held_run run(dir.path(), {"game.arc"},
                   fault_options(dir / "game.arc", dir / "held.log", c.call, "pause"));
      ASSERT_TRUE(run.reached());
      run.send(SIGKILL);
      EXPECT_EQ(run.finish().exit_status, 128 + SIGKILL);
    }
    bytes killed = read_file(dir / "game.arc");
    EXPECT_EQ(killed == s.expected(), c.complete);
    EXPECT_FALSE(killed == s.archive);

    tool_result next = run_tool(dir.path(), {"-C", "empty", "game.arc"});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    if (c.complete) {
      EXPECT_EQ(next.err, "arcpatch: game.arc: found an interrupted run complete\n");
      EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
      tool_result undo = run_tool(dir.path(), {"--undo", "game.arc"});
      EXPECT_EQ(undo.exit_status, 0) << undo.err;
    } else {
      EXPECT_EQ(next.err, "arcpatch: game.arc: undid an interrupted run\n");
    }
    EXPECT_TRUE(read_file(dir / "game.arc") == s.archive);
  }
}

// A journal is played back only over bytes that its run could have left: in every block of every
// range, the bytes that were there before the run or those it wrote. A run killed in the middle
// of its movie leaves a journal that fits the table of a sibling archive (another release, or
// the same game in another language) whose movie holds other bytes, and that of a later state of
// the archive that a run with the same records left. Put beside either, it is refused, and the
// archive and the journal stay as they are.
TEST(InterruptedRun, ItsJournalIsRefusedOverMovieDataItDidNotWrite) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  const std::int64_t slot = s.movie_slots()[0].first;
  const std::int64_t slot_end = s.movie_slots()[0].second;
  auto mid_movie = std::find_if(
      counted.calls.begin(), counted.calls.end(),
      [&](const archive_call& c) { return c.writes() && c.offset > slot && c.offset < slot_end; });
  ASSERT_NE(mid_movie, counted.calls.end());
  s.lay_out(dir.path());
  fs::remove(dir / journal_name);
  {
    held_run run(dir.path(), {"game.arc"},
                 fault_options(dir / "game.arc", dir / "held.log", mid_movie->number, "pause"));
    ASSERT_TRUE(run.reached());
    run.send(SIGKILL);
    EXPECT_EQ(run.finish().exit_status, 128 + SIGKILL);
  }
  const bytes killed_journal = read_file(dir / journal_name);

  auto expect_refused = [&](const fs::path& where) {
    const bytes archive = read_file(where / "game.arc");
    fs::create_directories(where / "empty");
    tool_result result = run_tool(where, {"-C", "empty", "game.arc"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err.rfind("arcpatch: " + journal_name + ": range ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("neither what it held before the interrupted run nor what that run "
                              "wrote there"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("it was not played back and the archive was not changed"),
              std::string::npos);
    EXPECT_TRUE(read_file(where / "game.arc") == archive);
    EXPECT_TRUE(read_file(where / journal_name) == killed_journal);
  };
  {
    SCOPED_TRACE("beside a sibling archive with other movie data");
    bytes sibling = s.archive;
    for (std::int64_t at = slot; at < slot_end; ++at) {
      sibling[static_cast<std::size_t>(at)] ^= std::byte{0x5A};
    }
    fs::create_directory(dir / "sibling");
    write_file(dir / "sibling" / "game.arc", sibling);
    write_file(dir / "sibling" / journal_name, killed_journal);
    expect_refused(dir / "sibling");
  }
  {
    SCOPED_TRACE("put back over a later run with the same records and another movie");
    fs::create_directory(dir / "empty");
    ASSERT_EQ(run_tool(dir.path(), {"-C", "empty", "game.arc"}).exit_status, 0);
    ASSERT_TRUE(read_file(dir / "game.arc") == s.archive);
    patch_scenario later = s;
    later.replacements[4][10] ^= std::byte{0x01};
    later.lay_out(dir.path());
    tool_result run = run_tool(dir.path(), {"game.arc"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(read_file(dir / "game.arc") == later.expected());
    write_file(dir / journal_name, killed_journal);
    expect_refused(dir.path());
  }
}

// The first run on an archive makes its journal at its first append; refused after that, by a
// movie that does not fit, it gives the archive back and takes the journal away again.
TEST(Journal, AFirstRunRefusedAfterItAppendedLeavesNoJournal) {
  temp_dir dir;
  const bytes original = make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}}, 700);
  write_file(dir / "game.arc", original);
  write_file(dir / "00000.raw", pattern(300, 1));
  write_file(dir / "00002.raw", movie(65, 2, 1));
  const std::vector<std::string> before = files_in(dir.path());
  tool_result refused = run_tool(dir.path(), {"game.arc"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "arcpatch: 00002.raw: movie data of 65 bytes is longer than the 64 bytes of entry 2\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == original);
  EXPECT_EQ(files_in(dir.path()), before);
}

// Each write and flush of the journal fails in turn, on a full disk or a failing one. Until the
// old bytes are on the disk the run is refused with the archive as it was; only the mark that
// the run completed comes after, and it fails nothing.
TEST(Journal, AFullDiskOrAFailingFlushWhileItIsWrittenRefusesTheRun) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  s.lay_out(dir.path());
  // A first run makes the journal, which the fault injector can then be pointed at.
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
  const bytes journal = read_file(dir / journal_name);
  write_file(dir / "game.arc", s.archive);
  ASSERT_EQ(run_tool(dir.path(), {"game.arc"}, fault_options(dir / journal_name, dir / "count.log"))
                .exit_status,
            0);
  fault_log counted = read_fault_log(dir / "count.log");
  ASSERT_GE(counted.calls.size(), 5u) << "the journal's writes and flushes were not seen";

  for (const char* action : {"enospc", "eio"}) {
    int refused = 0;
    for (const archive_call& call : counted.calls) {
      SCOPED_TRACE(std::string(action) + " at journal call " + std::to_string(call.number) + " (" +
                   call.name + ")");
      write_file(dir / "game.arc", s.archive);
      write_file(dir / journal_name, journal);
      tool_result result =
          run_tool(dir.path(), {"game.arc"},
                   fault_options(dir / journal_name, dir / "fault.log", call.number, action));
      bool last = call.number == counted.calls.back().number;
      if (last) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
        continue;
      }
      ++refused;
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_EQ(result.err.rfind("arcpatch: " + journal_name + ": ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find("--no-journal"), std::string::npos) << result.err;
      EXPECT_TRUE(read_file(dir / "game.arc") == s.archive);
    }
    std::printf(
        "journal calls failed in turn (%s): %zu, %d refused the run, the last one (the "
        "mark of a completed run) did not\n",
        action, counted.calls.size(), refused);
  }
}

// A full disk or a failing flush while the first run on an archive makes its journal refuses the
// run, and the journal it made goes again: the folder holds exactly what it held before.
TEST(Journal, ARunRefusedWhileItMakesTheJournalLeavesNoFile) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  // The logs lie outside the folder, whose every file and flush the fault injector counts.
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  s.lay_out(folder);
  ASSERT_EQ(run_tool(folder, {"game.arc"}, fault_options(folder, dir / "count.log")).exit_status,
            0);
  // Everything the run does to the folder's files before its first append makes the journal.
  std::vector<archive_call> making;
  for (const archive_call& call : read_fault_log(dir / "count.log").calls) {
    if (call.writes() && call.offset >= static_cast<std::int64_t>(s.archive.size())) break;
    making.push_back(call);
  }
  ASSERT_GE(making.size(), 2u) << "the journal's first write and flush were not seen";

  for (const char* action : {"enospc", "eio"}) {
    for (const archive_call& call : making) {
      SCOPED_TRACE(std::string(action) + " at call " + std::to_string(call.number) + " (" +
                   call.name + ")");
      fs::remove_all(folder);
      fs::create_directory(folder);
      s.lay_out(folder);
      const file_set before = directory_contents(folder);
      fs::remove(dir / "fault.log");
      tool_result result = run_tool(folder, {"game.arc"},
                                    fault_options(folder, dir / "fault.log", call.number, action));
      EXPECT_EQ(read_fault_log(dir / "fault.log").failed, std::vector<long>{call.number});
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_EQ(result.out, s.expected_out().substr(0, result.out.size()));
      EXPECT_NE(result.err.find(std::strerror(std::string(action) == "enospc" ? ENOSPC : EIO)),
                std::string::npos)
          << result.err;
      EXPECT_TRUE(directory_contents(folder) == before) << "the folder changed";
      EXPECT_FALSE(fs::exists(folder / journal_name)) << "the journal was left behind";
    }
  }
}

}  // namespace
}  // namespace arcpatch::testing
