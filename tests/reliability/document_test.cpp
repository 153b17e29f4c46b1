#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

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

}  // namespace
}  // namespace arcpatch::testing
