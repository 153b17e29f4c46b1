#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/json_document.hpp"
#include "support/run_tool.hpp"

// The document of --json for the ends that only a held or failing call can bring about: a stop
// signal, and a failure after the archive began to change that could not be put back.
namespace arcpatch::testing {
namespace {

// Stopped at its first append, the run is undone; what it had placed before is told, and none of
// it stands.
TEST(Document, OfARunAStopSignalUndid) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto original_end = static_cast<std::int64_t>(s.archive.size());
  auto append = std::find_if(counted.calls.begin(), counted.calls.end(), [&](const auto& call) {
    return call.writes() && call.offset >= original_end;
  });
  ASSERT_NE(append, counted.calls.end());
  s.lay_out(dir.path());
  held_run run(dir.path(), {"--json", "game.arc"},
               fault_options(dir / "game.arc", dir / "held.log", append->number, "pause"));
  ASSERT_TRUE(run.reached());
  run.send(SIGTERM);
  tool_result result = run.finish();
  document parsed = checked_document(result, {"patch", false, "game.arc", 128 + SIGTERM});
  EXPECT_EQ(result.err, "arcpatch: game.arc: interrupted; nothing was changed\n");
  EXPECT_EQ(parsed["error"]["entries"], document::array());
  // The first replacement is empty and placed before anything is written; the one held is not.
  std::map<std::int32_t, bytes> first = {*s.replacements.begin()};
  EXPECT_EQ(parsed["replacements"], expected_replacements(s.archive, first));
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive) << "the archive was not restored";
}

// Without a journal, a write of the table that fails, with every write after it, leaves the movie
// written before it in doubt: the document names its entry, as the message does.
TEST(Document, OfARunThatMayHaveLeftAMoviePartlyWritten) {
  patch_scenario s = appends_and_a_movie();
  ASSERT_EQ(s.movies.size(), 1u);
  temp_dir dir;
  s.lay_out(dir.path());
  tool_result counting = run_tool(dir.path(), {"--no-journal", "game.arc"},
                                  fault_options(dir / "game.arc", dir / "count.log"));
  ASSERT_EQ(counting.exit_status, 0) << counting.err;
  fault_log counted = read_fault_log(dir / "count.log");
  auto table = std::find_if(counted.calls.begin(), counted.calls.end(), [&](const auto& call) {
    return call.writes() && call.offset == s.table_offset();
  });
  ASSERT_NE(table, counted.calls.end());

  s.lay_out(dir.path());
  tool_result result =
      run_tool(dir.path(), {"--no-journal", "--json", "game.arc"},
               fault_options(dir / "game.arc", dir / "fault.log", table->number, "eio-from"));
  document parsed = checked_document(result, {"patch", false, "game.arc", 3});
  EXPECT_NE(result.err.find("may hold partly written data"), std::string::npos) << result.err;
  EXPECT_EQ(parsed["error"]["entries"], document({s.movies.front()}));
  EXPECT_EQ(parsed["replacements"].size(), s.replacements.size());
}

// A document that cannot be written once the mode has changed something: its caller would never
// know of the change. Standard output takes the document's opening, written before the mode
// changes anything, then fails on the rest (the second write there). What the journal holds is
// undone; what it cannot take back stands, with the status that says so.
TEST(Document, LostAfterTheChangeIsUndoneOrSaidToStand) {
  patch_scenario s = appends_and_a_movie();
  const bytes patched = s.expected();
  struct lost_case {
    const char* what;
    std::vector<std::vector<std::string>> before;  // runs that go first, on the laid-out folder
    std::vector<std::string> arguments;
    int exit_status;
    std::string outcome;  // after "cannot write the document: No space left on device; "
    bytes left;           // the archive afterwards
    const char* written;  // the file that stands beside it, or nullptr
  };
  const std::vector<std::string> make = {"--make-patch=fix.apf", "game.arc"};
  const std::vector<std::string> apply = {"--apply=fix.apf", "game.arc"};
  const std::string undone = "the run was undone";
  const lost_case cases[] = {
      {"a run", {}, {"--json", "game.arc"}, 1, undone, s.archive, nullptr},
      {"an apply",
       {make},
       {"--json", "--apply=fix.apf", "game.arc"},
       1,
       undone,
       s.archive,
       nullptr},
      {"a revert",
       {make, apply},
       {"--json", "--revert=fix.apf", "game.arc"},
       1,
       undone,
       patched,
       nullptr},
      {"a run without a journal",
       {},
       {"--json", "--no-journal", "game.arc"},
       3,
       "the run stands: it kept no journal to undo it (--no-journal)",
       patched,
       nullptr},
      {"an undo",
       {{"game.arc"}},
       {"--json", "--undo", "game.arc"},
       3,
       "the undo stands: the archive is as it was before the last run",
       s.archive,
       nullptr},
      {"an extraction",
       {},
       {"--json", "-x", "-C", "out", "game.arc"},
       3,
       "the extracted files stand",
       s.archive,
       "out/00000.raw"},
      {"the making of a patch",
       {},
       {"--json", "--make-patch=new.apf", "game.arc"},
       3,
       "the patch file stands",
       s.archive,
       "new.apf"},
  };
  for (const lost_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    s.lay_out(dir.path());
    std::filesystem::create_directory(dir / "out");
    for (const std::vector<std::string>& run : c.before) {
      ASSERT_EQ(run_tool(dir.path(), run).exit_status, 0);
    }
    write_file(dir / "document.json", {});
    tool_options options = fault_options(dir / "document.json", dir / "fault.log", 2, "enospc");
    options.standard_output = dir / "document.json";
    tool_result result = run_tool(dir.path(), c.arguments, options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.err,
              "arcpatch: standard output: cannot write the document: No space left on device; " +
                  c.outcome + "\n");
    EXPECT_EQ(read_fault_log(dir / "fault.log").failed, std::vector<long>{2});
    EXPECT_TRUE(read_file(dir / "game.arc") == c.left) << "the archive's bytes differ";
    if (c.written != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(dir / c.written));
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
      EXPECT_FALSE(std::filesystem::exists(dir / "new.apf"));
    }
  }
}

}  // namespace
}  // namespace arcpatch::testing
