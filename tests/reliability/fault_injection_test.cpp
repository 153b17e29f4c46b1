#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

struct fault_mode {
  const char* what;
  const char* action;  // as the fault injector takes it
  int error;
};

const fault_mode modes[] = {
    {"disk full", "enospc", ENOSPC},
    {"I/O error", "eio", EIO},
    // The roll-back's own calls fail as well, as on a disk that has gone away.
    {"I/O error that persists", "eio-from", EIO},
};

struct tally {
  int applied = 0;
  int unchanged = 0;
  int damaged = 0;
};

// The first call that writes movie data over the original bytes; 0 when there is none.
long first_in_place_write(const fault_log& counted, const patch_scenario& s) {
  for (const archive_call& call : counted.calls) {
    if (call.writes() && call.offset >= s.data_area_start() &&
        call.offset < static_cast<std::int64_t>(s.archive.size())) {
      return call.number;
    }
  }
  return 0;
}

// Whether `after` has the original bytes everywhere a failed run may not have changed: outside the
// movie slots and, when the roll-back itself failed, outside the table and the appended tail.
bool kept_what_must_stay(const bytes& after, const patch_scenario& s, bool roll_back_failed) {
  if (after.size() < s.archive.size()) return false;
  if (!roll_back_failed && after.size() != s.archive.size()) return false;
  // With the original bytes put back wherever the run may have written, the rest must match.
  bytes masked(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(s.archive.size()));
  auto put_back = [&](std::int64_t start, std::int64_t end) {
    std::copy(s.archive.begin() + start, s.archive.begin() + end, masked.begin() + start);
  };
  for (auto [start, end] : s.movie_slots()) put_back(start, end);
  if (roll_back_failed) put_back(s.table_offset(), s.data_area_start());
  return masked == s.archive;
}

// A write that reaches past the final length can only be the movie's data written at the end on
// the guess that it is plain data: a movie needs no room there, so its failure is no failure of
// the run.
bool guessed_append(const archive_call& call, const patch_scenario& s) {
  return call.writes() &&
         call.offset + call.length > static_cast<std::int64_t>(s.expected().size());
}

// Whatever a failed undo left, the journal still describes it: the next run, once the disk
// works again, gives back the archive as it was before the failed run, or, where every byte of
// the failed run had been written and only its last flush failed, the archive it was making.
void expect_the_next_run_undoes_it(const patch_scenario& s, const temp_dir& dir) {
  std::filesystem::create_directories(dir / "empty");
  tool_result next = run_tool(dir.path(), {"-C", "empty", "game.arc"});
  EXPECT_EQ(next.exit_status, 0) << next.err;
  bytes after = read_file(dir / "game.arc");
  if (next.err == "arcpatch: game.arc: found an interrupted run complete\n") {
    EXPECT_TRUE(after == s.expected()) << "taken for complete, but it is not the new archive";
    return;
  }
  EXPECT_EQ(next.err, "arcpatch: game.arc: undid an interrupted run\n");
  EXPECT_TRUE(after == s.archive) << "the next run did not undo the failed one";
}

void check_injected_run(const patch_scenario& s, const fault_mode& mode, const archive_call& call,
                        long first_in_place, const temp_dir& dir, tally& counts) {
  long n = call.number;
  SCOPED_TRACE(std::string(mode.what) + " at call " + std::to_string(n));
  write_file(dir / "game.arc", s.archive);
  std::filesystem::remove(dir / "fault.log");
  std::filesystem::remove(dir / "game.arc.arcpatch-journal");
  tool_result result = run_tool(dir.path(), {"game.arc"},
                                fault_options(dir / "game.arc", dir / "fault.log", n, mode.action));
  fault_log log = read_fault_log(dir / "fault.log");
  ASSERT_FALSE(log.failed.empty()) << "nothing was injected";
  ASSERT_EQ(log.failed.front(), n);
  bool roll_back_failed = log.failed.size() > 1;

  bytes after = read_file(dir / "game.arc");
  if (result.exit_status == 0) {
    ++counts.applied;
    EXPECT_TRUE(guessed_append(call, s) && !roll_back_failed) << "exit 0 after a failed call";
    EXPECT_EQ(result.out, s.expected_out());
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(after == s.expected());
    return;
  }
  EXPECT_EQ(result.out, s.expected_out().substr(0, result.out.size()));
  EXPECT_EQ(result.err.rfind("arcpatch: game.arc: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(std::strerror(mode.error)), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;

  bool in_place_begun = first_in_place > 0 && n >= first_in_place;
  switch (result.exit_status) {
    case 1:
      ++counts.unchanged;
      EXPECT_TRUE(after == s.archive) << "exit 1, but the archive changed";
      break;
    case 3:
      ++counts.damaged;
      // A failed undo (of the old table, the length or its flush) may leave the archive looking
      // as it was, but its state on the disk is in doubt.
      EXPECT_TRUE(in_place_begun || after != s.archive ||
                  result.err.find(" could not be ") != std::string::npos)
          << "exit 3 for an archive that is as it was: " << result.err;
      EXPECT_TRUE(kept_what_must_stay(after, s, roll_back_failed));
      if (in_place_begun) {
        EXPECT_NE(result.err.find("could not be put back from the journal"), std::string::npos)
            << result.err;
      }
      expect_the_next_run_undoes_it(s, dir);
      break;
    default:
      ADD_FAILURE() << "exit " << result.exit_status << " after a failed call: " << result.err;
  }
}

TEST(FaultInjection, EveryArchiveCallFailsInTurn) {
  for (const patch_scenario& s : {appends_and_a_movie(), appends_only()}) {
    SCOPED_TRACE(s.what);
    temp_dir dir;
    s.lay_out(dir.path());
    tool_result counting =
        run_tool(dir.path(), {"game.arc"}, fault_options(dir / "game.arc", dir / "count.log"));
    ASSERT_EQ(counting.exit_status, 0) << counting.err;
    ASSERT_EQ(counting.out, s.expected_out());
    ASSERT_TRUE(read_file(dir / "game.arc") == s.expected());
    fault_log counted = read_fault_log(dir / "count.log");
    ASSERT_FALSE(counted.calls.empty()) << "the fault injector saw no call on the archive";
    std::set<std::string> kinds;
    for (const archive_call& call : counted.calls) kinds.insert(call.name);
    // The speculative start of the movie is cut off again.
    std::set<std::string> needed{"pwritev", "sync_file_range", "fdatasync"};
    if (!s.movies.empty()) needed.insert("ftruncate");
    EXPECT_TRUE(std::includes(kinds.begin(), kinds.end(), needed.begin(), needed.end()))
        << "the patch does not reach every kind of call that can fail";
    long first_in_place = first_in_place_write(counted, s);
    ASSERT_EQ(first_in_place > 0, !s.movies.empty());

    bool guessed = std::any_of(counted.calls.begin(), counted.calls.end(),
                               [&](const archive_call& call) { return guessed_append(call, s); });
    ASSERT_EQ(guessed, !s.movies.empty());

    for (const fault_mode& mode : modes) {
      tally counts;
      for (const archive_call& call : counted.calls) {
        check_injected_run(s, mode, call, first_in_place, dir, counts);
      }
      // Only a failure that the guessed append meets alone leaves the run free to go on.
      if (guessed && std::string(mode.action) != "eio-from") {
        EXPECT_GT(counts.applied, 0) << "a failed guessed append stopped the run";
      }
      std::printf("%s, %s: %zu calls failed in turn: %d exit 0, %d exit 1, %d exit 3\n",
                  s.what.c_str(), mode.what, counted.calls.size(), counts.applied, counts.unchanged,
                  counts.damaged);
    }
  }
}

// Every call on the files of the archive's folder fails in turn during an apply that keeps a
// movie's old bytes: the kept file first, then the journal and the archive. A refused apply
// leaves the archive as it was and no kept file, whole or half written.
TEST(FaultInjection, ARefusedApplyLeavesNoKeptBytes) {
  namespace fs = std::filesystem;
  temp_dir dir;
  bytes base = four_small_entries();
  write_file(dir / "base.arc", base);
  fs::create_directory(dir / "edits");
  write_file(dir / "edits" / raw_name(1), pattern(30, 2));
  write_file(dir / "edits" / raw_name(2), movie(60, 1, 1));
  ASSERT_EQ(
      run_tool(dir.path(), {"--make-patch", "fix.apf", "-C", "edits", "base.arc"}).exit_status, 0);
  fs::create_directory(dir / "game");
  auto kept_files = [&] {
    int found = 0;
    for (const auto& item : fs::directory_iterator(dir / "game")) {
      if (item.path().filename().string().find(".arcpatch-kept-") != std::string::npos) ++found;
    }
    return found;
  };
  auto fresh = [&] {
    for (const auto& item : fs::directory_iterator(dir / "game")) fs::remove_all(item.path());
    write_file(dir / "game" / "game.arc", base);
  };
  const std::vector<std::string> apply = {"--apply", "../fix.apf", "game.arc"};
  fresh();
  ASSERT_EQ(
      run_tool(dir / "game", apply, fault_options(dir / "game", dir / "count.log")).exit_status, 0);
  ASSERT_EQ(kept_files(), 1);
  long calls = static_cast<long>(read_fault_log(dir / "count.log").calls.size());
  int refused = 0;
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
    fresh();
    fs::remove(dir / "fault.log");
    tool_result result =
        run_tool(dir / "game", apply, fault_options(dir / "game", dir / "fault.log", n, "enospc"));
    if (result.exit_status != 1) continue;
    ++refused;
    EXPECT_TRUE(read_file(dir / "game" / "game.arc") == base);
    EXPECT_EQ(kept_files(), 0) << result.err;
  }
  EXPECT_GT(refused, 2);
}

// Starting the writeback early is a hint; a file system that does not support it must not stop
// the run, since the flush still waits for every byte.
TEST(FaultInjection, UnsupportedEarlyWritebackIsNoFailure) {
  patch_scenario s = appends_only();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto writeback =
      std::find_if(counted.calls.begin(), counted.calls.end(),
                   [](const archive_call& call) { return call.name == "sync_file_range"; });
  ASSERT_NE(writeback, counted.calls.end());

  write_file(dir / "game.arc", s.archive);
  tool_result result =
      run_tool(dir.path(), {"game.arc"},
               fault_options(dir / "game.arc", dir / "fault.log", writeback->number, "einval"));
  EXPECT_EQ(read_fault_log(dir / "fault.log").failed, std::vector<long>{writeback->number});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
}

}  // namespace
}  // namespace arcpatch::testing
