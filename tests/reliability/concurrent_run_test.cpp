#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

TEST(ConcurrentRuns, SecondRunIsRefusedAtOnceWhileTheFirstHoldsTheArchive) {
  patch_scenario s = appends_only();
  temp_dir dir;
  s.lay_out(dir.path());

  // The first run is held up by the fault injector just before its first write, after it has
  // locked the archive and read its table, until the test lets it go on.
  held_run first(dir.path(), {"game.arc"},
                 fault_options(dir / "game.arc", dir / "first.log", 1, "pause"));
  ASSERT_TRUE(first.reached()) << "the first run never reached its first write";

  tool_result second = run_tool(dir.path(), {"game.arc"});
  bytes between = read_file(dir / "game.arc");
  tool_result first_result = first.finish();

  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "arcpatch: game.arc: in use by another run of arcpatch\n");
  EXPECT_TRUE(between == s.archive) << "the second run changed the archive";
  EXPECT_EQ(first_result.exit_status, 0) << first_result.err;
  EXPECT_EQ(read_fault_log(dir / "first.log").paused, std::vector<long>{1});
  EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
}

// The edit a user's tools make while a run goes on: the movie keeps its size and gets its
// modification time back (touch -r, rsync --inplace -t), and its marker is gone. Made while the
// run flushes its appends, after the movie's first read and before anything is written in place.
TEST(ConcurrentEdits, AMovieEditedWithItsTimeSetBackRefusesTheRun) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto flush = std::find_if(counted.calls.begin(), counted.calls.end(),
                            [](const archive_call& call) { return call.name == "fdatasync"; });
  ASSERT_NE(flush, counted.calls.end());
  std::int32_t movie = s.movies.at(0);
  std::filesystem::path file = dir / raw_name(movie);
  const bytes& data = s.replacements.at(movie);
  bytes marker_bytes = text_bytes("ENIC");
  auto marker = std::search(data.begin(), data.end(), marker_bytes.begin(), marker_bytes.end());
  ASSERT_NE(marker, data.end());

  write_file(dir / "game.arc", s.archive);
  held_run run(dir.path(), {"game.arc"},
               fault_options(dir / "game.arc", dir / "held.log", flush->number, "pause"));
  ASSERT_TRUE(run.reached()) << "the run never flushed its appends";

  wait_for_a_later_file_time(file);
  auto modified = std::filesystem::last_write_time(file);
  overwrite_file(file, static_cast<std::size_t>(marker - data.begin()), pattern(4, 1));
  std::filesystem::last_write_time(file, modified);
  tool_result result = run.finish();

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, s.expected_out());
  EXPECT_EQ(result.err, "arcpatch: " + raw_name(movie) + ": changed while the run was going on\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == s.archive);
}

}  // namespace
}  // namespace arcpatch::testing
