#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "reliability/fault_injection.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Four entries, one of them several copy buffers long and one of size 0.
bytes large_and_empty_entries() {
  return make_archive({{300, 68, 1}, {(2 << 20) + 9, 400, 2}, {0, 400, 3}, {5, 80, 4}},
                      400 + (2 << 20) + 9);
}

// A full disk at each write and flush of the extraction in turn: the folder is left as it was,
// without the files written before the failure, with every replaced file under its name and
// without a temporary file.
TEST(ExtractFaults, FullDiskAtEachCallLeavesTheFolderAsItWas) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "replacing" : "new files");
    temp_dir dir;
    write_file(dir / "game.arc", large_and_empty_entries());
    fs::create_directory(dir / "out");
    if (force) write_file(dir / "out" / "00001.raw", pattern(3, 1));
    file_set before = directory_contents(dir / "out");
    std::vector<std::string> arguments = {"-x", "-C", "out", "game.arc"};
    if (force) arguments.push_back("--force");

    tool_result counting =
        run_tool(dir.path(), arguments, fault_options(dir / "out", dir / "count.log"));
    ASSERT_EQ(counting.exit_status, 0) << counting.err;
    fault_log counted = read_fault_log(dir / "count.log");
    long writes = 0;
    for (const archive_call& call : counted.calls) writes += call.writes() ? 1 : 0;
    ASSERT_GE(writes, 4) << "the fault injector did not see the extraction's writes";
    ASSERT_EQ(counted.calls.back().name, "fsync") << "the folder is not flushed last";
    // Replacing files flushes them before any is moved to its name, then the folder again.
    if (force) {
      auto flush = std::find_if(counted.calls.begin(), counted.calls.end(),
                                [](const archive_call& call) { return call.name == "fsync"; });
      ASSERT_NE(flush + 1, counted.calls.end()) << "files are replaced before they are flushed";
    }

    for (long n = 1; n <= static_cast<long>(counted.calls.size()); ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + ", " +
                   counted.calls[static_cast<std::size_t>(n - 1)].name);
      for (const auto& entry : fs::directory_iterator(dir / "out")) fs::remove(entry.path());
      for (const auto& [name, data] : before) write_file(dir / "out" / name, data);
      fs::remove(dir / "fault.log");
      tool_result result = run_tool(dir.path(), arguments,
                                    fault_options(dir / "out", dir / "fault.log", n, "enospc"));
      EXPECT_EQ(read_fault_log(dir / "fault.log").failed, std::vector<long>{n});
      EXPECT_EQ(result.err.rfind("arcpatch: out", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(std::strerror(ENOSPC)), std::string::npos) << result.err;
      // Also the last flush, once the replaced file is replaced: it gets its name back.
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_TRUE(directory_contents(dir / "out") == before) << "the folder changed";
      EXPECT_TRUE(read_file(dir / "game.arc") == large_and_empty_entries());
    }
  }
}

void lay_out(const fs::path& directory, const file_set& files) {
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
  for (const auto& [name, data] : files) write_file(directory / name, data);
}

// Two files that --force replaces, two it makes, and one it leaves alone.
file_set folder_to_replace_in() {
  return {
      {"00000.raw", pattern(11, 5)}, {"00002.raw", pattern(12, 6)}, {"notes.txt", pattern(3, 7)}};
}

// Fault options for the renames into `out`, on a file system that can swap two names or not.
tool_options rename_faults(const fs::path& out, const fs::path& log, bool exchange, long at = 0,
                           const std::string& action = "") {
  tool_options options = fault_options(out, log, at, action);
  options.environment.push_back("ARCPATCH_FAULT_CALLS=renames");
  if (!exchange) options.environment.push_back("ARCPATCH_FAULT_NO_EXCHANGE=1");
  return options;
}

// Each call that gives a file its name fails in turn, where the file system can swap two names and
// where it cannot: every replaced file gets its name back, every new one goes, and the folder is
// exactly as it was. With every later call failing too, the replaced files that cannot get their
// names back are named.
TEST(ExtractFaults, AFailedRenamePutsEveryReplacedFileBack) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "names swapped" : "replaced files moved aside");
    temp_dir dir;
    write_file(dir / "game.arc", large_and_empty_entries());
    fs::create_directory(dir / "out");
    const file_set before = folder_to_replace_in();
    lay_out(dir / "out", before);
    const std::vector<std::string> arguments = {"-x", "--force", "-C", "out", "game.arc"};

    tool_result counting =
        run_tool(dir.path(), arguments, rename_faults(dir / "out", dir / "count.log", exchange));
    ASSERT_EQ(counting.exit_status, 0) << counting.err;
    file_set extracted = before;
    for (const auto& [name, data] : expected_extraction(large_and_empty_entries()))
      extracted[name] = data;
    ASSERT_TRUE(directory_contents(dir / "out") == extracted);
    auto renames = static_cast<long>(read_fault_log(dir / "count.log").calls.size());
    // Two new names, and for each replaced file one swap, or a move aside and one into place.
    ASSERT_EQ(renames, exchange ? 4 : 6) << "the fault injector did not see the renames";

    for (const std::string action : {"eio", "eio-from"}) {
      for (long n = 1; n <= renames; ++n) {
        SCOPED_TRACE(action + " at rename " + std::to_string(n));
        lay_out(dir / "out", before);
        fs::remove(dir / "fault.log");
        tool_result result =
            run_tool(dir.path(), arguments,
                     rename_faults(dir / "out", dir / "fault.log", exchange, n, action));
        EXPECT_EQ(read_fault_log(dir / "fault.log").failed.front(), n);
        EXPECT_EQ(result.err.rfind("arcpatch: out/0000", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(": cannot put in place: " + std::string(std::strerror(EIO))),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(read_file(dir / "game.arc") == large_and_empty_entries());
        // From the fourth rename on, the first replaced file has to get its name back.
        bool cannot_put_back = action == "eio-from" && n >= 4;
        if (!cannot_put_back) {
          EXPECT_EQ(result.exit_status, 1) << result.err;
          EXPECT_TRUE(directory_contents(dir / "out") == before) << "the folder changed";
          EXPECT_TRUE(run_files_in(dir / "out").empty());
          continue;
        }
        EXPECT_EQ(result.exit_status, 3) << result.err;
        // Its old data is still there, under the name the message gives.
        std::smatch named;
        ASSERT_TRUE(std::regex_search(
            result.err, named,
            std::regex("; out/(0000[02]\\.raw): cannot put back the file it replaced: " +
                       std::string(std::strerror(EIO)) +
                       "; that file is now out/(\\.arcpatch-[-0-9a-f]+\\.tmp)\n$")))
            << result.err;
        EXPECT_TRUE(read_file(dir / "out" / named[2].str()) == before.at(named[1].str()));
      }
    }
  }
}

// A run killed at any of its writes or renames leaves temporary files that nothing refers to; the
// next extraction into the folder removes them, whatever the killed run had done.
TEST(ExtractFaults, TheNextExtractionRemovesWhatAKilledOneLeft) {
  temp_dir dir;
  write_file(dir / "game.arc", large_and_empty_entries());
  fs::create_directory(dir / "out");
  const std::vector<std::string> arguments = {"-x", "--force", "-C", "out", "game.arc"};
  file_set extracted = folder_to_replace_in();
  for (const auto& [name, data] : expected_extraction(large_and_empty_entries()))
    extracted[name] = data;

  int left_something = 0;
  for (bool renames : {false, true}) {
    lay_out(dir / "out", folder_to_replace_in());
    tool_options counting = renames ? rename_faults(dir / "out", dir / "count.log", true)
                                    : fault_options(dir / "out", dir / "count.log");
    fs::remove(dir / "count.log");
    ASSERT_EQ(run_tool(dir.path(), arguments, counting).exit_status, 0);
    auto calls = static_cast<long>(read_fault_log(dir / "count.log").calls.size());
    for (long n = 1; n <= calls; ++n) {
      SCOPED_TRACE((renames ? "killed at rename " : "killed at write or flush ") +
                   std::to_string(n));
      lay_out(dir / "out", folder_to_replace_in());
      tool_options held = renames ? rename_faults(dir / "out", dir / "held.log", true, n, "pause")
                                  : fault_options(dir / "out", dir / "held.log", n, "pause");
      {
        held_run run(dir.path(), arguments, held);
        ASSERT_TRUE(run.reached());
        run.send(SIGKILL);
        EXPECT_EQ(run.finish().killed_by, SIGKILL);
      }
      if (!run_files_in(dir / "out").empty()) ++left_something;
      tool_result next = run_tool(dir.path(), arguments);
      EXPECT_EQ(next.exit_status, 0) << next.err;
      EXPECT_TRUE(run_files_in(dir / "out").empty()) << "left: " << run_files_in(dir / "out")[0];
      EXPECT_TRUE(directory_contents(dir / "out") == extracted);
    }
  }
  EXPECT_GT(left_something, 0) << "no killed run left anything behind to remove";
}

// What a live extraction holds in the folder stays while another one runs there.
TEST(ExtractFaults, AnExtractionLeavesALiveOnesFilesAlone) {
  temp_dir dir;
  write_file(dir / "game.arc", large_and_empty_entries());
  fs::create_directory(dir / "out");
  lay_out(dir / "out", folder_to_replace_in());

  // Held at its first write, with entry 0's file written under its temporary name.
  held_run first(dir.path(), {"-x", "--force", "-C", "out", "game.arc", "0", "1"},
                 fault_options(dir / "out", dir / "held.log", 2, "pause"));
  ASSERT_TRUE(first.reached());
  std::vector<std::string> held = run_files_in(dir / "out");
  ASSERT_EQ(held.size(), 2u) << "no lock file and temporary file to keep";
  tool_result second = run_tool(dir.path(), {"-x", "-C", "out", "game.arc", "3"});
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(run_files_in(dir / "out"), held) << "a live extraction's files were removed";
  tool_result finished = first.finish();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;

  file_set expected = folder_to_replace_in();
  for (const auto& [name, data] : expected_extraction(large_and_empty_entries(), {0, 1, 3})) {
    expected[name] = data;
  }
  EXPECT_TRUE(directory_contents(dir / "out") == expected);
}

TEST(ExtractFaults, APatchRunIsRefusedWhileAnExtractionReadsTheArchive) {
  temp_dir dir;
  write_file(dir / "game.arc", large_and_empty_entries());
  fs::create_directory(dir / "out");
  write_file(dir / "00000.raw", pattern(10, 1));

  // The extraction is held up just before its first write into the folder, with the archive
  // open and locked, until the test lets it go on.
  held_run extraction(dir.path(), {"-x", "-C", "out", "game.arc"},
                      fault_options(dir / "out", dir / "held.log", 1, "pause"));
  ASSERT_TRUE(extraction.reached()) << "the extraction never reached its first write";

  tool_result patch = run_tool(dir.path(), {"game.arc"});
  tool_result listing = run_tool(dir.path(), {"-t", "game.arc"});
  tool_result extracted = extraction.finish();

  EXPECT_EQ(patch.exit_status, 1);
  EXPECT_EQ(patch.err, "arcpatch: game.arc: in use by another run of arcpatch\n");
  EXPECT_EQ(listing.exit_status, 0) << "a second reader was kept out: " << listing.err;
  EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == large_and_empty_entries());
  EXPECT_TRUE(directory_contents(dir / "out") == expected_extraction(large_and_empty_entries()));
}

}  // namespace
}  // namespace arcpatch::testing
