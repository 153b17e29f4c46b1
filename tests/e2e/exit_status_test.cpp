#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"
#include "support/stalled_output.hpp"

// The exit statuses of docs/exit-status.md, each brought about by a real cause, and each held to
// what it tells a caller. What a status promises is checked by the status alone, the same for
// every row that ends with it, so a status that came to mean something else fails every row.
//
// Status 3 needs a failure after the archive began to change, which only the fault injector can
// bring about (Linux, tests/reliability); these pin its meaning there:
// - FaultInjection.EveryArchiveCallFailsInTurn: a patch run's failed undo; the bytes outside the
//   run's ranges kept, and the next run takes the archive back from the journal;
// - InterruptedRun.IsRefusedByEveryReaderAndTakenBackByTheNextRun: a recovery that fails partway;
// - ExtractFaults.AFailedRenamePutsEveryReplacedFileBack: -x --force whose files could not all get
//   their names back.
// The stop signals at each moment of a run, and on Windows which console event stands for which
// signal, are in StopSignal.* and ConsoleEvents.*.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr int done = 0;
constexpr int refused = 1;
constexpr int usage = 2;
constexpr int stopped_by_sigterm = 128 + SIGTERM;

// Everything under a folder, by its path there, with the bytes of each regular file; anything
// else as an empty entry of its own, so that one made or taken away shows.
using folder_state = std::map<std::string, std::optional<bytes>>;

folder_state state_of(const fs::path& folder) {
  folder_state state;
  for (const fs::directory_entry& each : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(each.path(), folder).generic_string();
    state[name] = std::nullopt;
    if (each.is_regular_file()) state[name] = read_file(each.path());
  }
  return state;
}

folder_state under(const folder_state& state, const std::string& folder) {
  folder_state part;
  for (const auto& [name, content] : state) {
    if (name.rfind(folder + "/", 0) == 0) part[name] = content;
  }
  return part;
}

// What the status tells whoever ran the tool: with `model` the archive a success must leave.
void expect_status_means(int status, const tool_result& result, const folder_state& before,
                         const fs::path& dir, const bytes& model) {
  const bytes& original = *before.at("game.arc");
  folder_state after = state_of(dir);
  bytes archive = read_file(dir / "game.arc");
  switch (status) {
    case done:
      EXPECT_TRUE(archive == model) << "exit 0, but the archive is not the one asked for";
      EXPECT_EQ(result.err, "");
      break;
    case refused:
      EXPECT_TRUE(archive == original) << "exit 1, but the archive changed";
      EXPECT_EQ(under(after, "out"), under(before, "out")) << "exit 1, but the folder changed";
      EXPECT_EQ(result.err.rfind("arcpatch: ", 0), 0u) << result.err;
      break;
    case usage:
      EXPECT_EQ(after, before) << "exit 2, but a file was made or changed";
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("arcpatch: ", 0), 0u) << result.err;
      break;
    default:
      ASSERT_GT(status, 128);
      EXPECT_TRUE(archive == original) << "stopped by a signal, but the archive changed";
      EXPECT_EQ(result.err, "arcpatch: game.arc: interrupted; nothing was changed\n");
  }
}

struct status_case {
  const char* what;
  std::vector<std::string> arguments;
  int exit_status;
  std::map<std::string, bytes> files = {};  // beside game.arc, by their paths
  std::function<void(const fs::path&)> prepare = nullptr;
  // The replacements a success puts in, for the model of the archive it leaves.
  std::map<std::int32_t, bytes> applied = {};
  std::optional<bytes> archive = std::nullopt;  // four_small_entries() when not given
};

TEST(ExitStatus, EachStatusMeansWhatTheTableSays) {
  const status_case cases[] = {
      {"a patch run that puts every replacement in",
       {"game.arc"},
       done,
       {{"00001.raw", pattern(30, 1)}, {"00002.raw", movie(60, 2, 1)}},
       nullptr,
       {{1, pattern(30, 1)}, {2, movie(60, 2, 1)}}},
      {"a patch run that finds no replacement", {"game.arc"}, done},
      {"an undo of the last run",
       {"--undo", "game.arc"},
       done,
       {{"00001.raw", pattern(30, 1)}},
       [](const fs::path& d) { ASSERT_EQ(run_tool(d, {"game.arc"}).exit_status, 0); }},
      {"an extraction", {"-x", "-C", "out", "game.arc", "1"}, done},
      {"a listing", {"-t", "game.arc"}, done},

      {"a replacement that is a directory",
       {"game.arc"},
       refused,
       {{"00002.raw", movie(60, 2, 1)}},
       [](const fs::path& d) { fs::create_directory(d / "00001.raw"); }},
      {"a movie longer than its slot", {"game.arc"}, refused, {{"00002.raw", movie(65, 2, 1)}}},
      {"a truncated archive",
       {"game.arc"},
       refused,
       {{"00001.raw", pattern(30, 1)}},
       nullptr,
       {},
       [] {
         bytes cut = four_small_entries();
         cut.resize(40);
         return cut;
       }()},
      {"a dry run of a truncated archive",
       {"-n", "game.arc"},
       refused,
       {{"00001.raw", pattern(30, 1)}},
       nullptr,
       {},
       with_entry_count(3, 20)},
      {"an extraction over a file that is there",
       {"-x", "-C", "out", "game.arc", "1", "2"},
       refused,
       {{"out/00002.raw", pattern(5, 9)}}},

      {"an unknown option", {"--frobnicate", "game.arc"}, usage},
      {"no archive operand", {"-v"}, usage, {{"00001.raw", pattern(30, 1)}}},
      {"options of two modes", {"-t", "-x", "game.arc"}, usage},
      {"an extraction of an entry past the entry count",
       {"-x", "-C", "out", "game.arc", "9"},
       usage},
  };
  for (const status_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const bytes original = c.archive ? *c.archive : four_small_entries();
    write_file(dir / "game.arc", original);
    fs::create_directory(dir / "out");
    for (const auto& [name, content] : c.files) write_file(dir / name, content);
    if (c.prepare) c.prepare(dir.path());
    const folder_state before = state_of(dir.path());
    // An undo's model is the archive before the run it takes back.
    const bytes model = expected_patch(original, c.applied);
    tool_result result = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    expect_status_means(c.exit_status, result, before, dir.path(), model);
  }
}

// A stop signal, on a run that waits in a write to a standard output that nobody reads: the
// moment it comes is sure to be one where the run can still be undone.
TEST(ExitStatus, AStopSignalMeansTheArchiveIsAsItWas) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine delivers no POSIX signal to the program";
  const auto [original, edits] = many_small_edits();
  temp_dir dir;
  for (const auto& [index, data] : edits) write_file(dir / raw_name(index), data);
  write_file(dir / "game.arc", original);
  const folder_state before = state_of(dir.path());
  temp_dir elsewhere;
  stalled_pipe pipe(elsewhere / "stalled");
  tool_options options;
  options.redirections.push_back({1, elsewhere / "stalled", O_WRONLY});
  tool_process run(dir.path(), {"-v", "game.arc"}, options);
  ASSERT_TRUE(waits_writing_to(run.id(), 1)) << "it never waited on the pipe";
  run.send(SIGTERM);
  std::optional<tool_result> result = run.wait_at_most(std::chrono::seconds(10));
  ASSERT_TRUE(result) << "it did not end: it still waits on the pipe";
  EXPECT_EQ(result->killed_by, 0) << "the signal ended the run instead of stopping it";
  EXPECT_EQ(result->exit_status, stopped_by_sigterm) << result->err;
  expect_status_means(stopped_by_sigterm, *result, before, dir.path(), original);
}

}  // namespace
}  // namespace arcpatch::testing
