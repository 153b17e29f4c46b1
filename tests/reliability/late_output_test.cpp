#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

// Standard output checked at exit must not turn a run that changed the archive into exit 1,
// which says the archive is as it was. The report is flushed whole before the first write in
// place; this run loses its reader after that, while its table is being written.
TEST(LateOutput, AReaderGoneAfterTheReportDoesNotFailAChangedArchive) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto table_write = std::find_if(counted.calls.begin(), counted.calls.end(), [&](auto& call) {
    return call.writes() && call.offset == s.table_offset();
  });
  ASSERT_NE(table_write, counted.calls.end());

  s.lay_out(dir.path());
  ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
  int reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  tool_options options =
      fault_options(dir / "game.arc", dir / "held.log", table_write->number, "pause");
  options.redirections.push_back({1, dir / "out", O_WRONLY});
  held_run run(dir.path(), {"-v", "game.arc"}, options);
  bool held = run.reached();
  ::close(reader);
  tool_result result = run.finish();
  ASSERT_TRUE(held);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
}

// The tool gathers its report into large writes, except on a terminal, where a person follows
// each line as it comes: held at its first append, the run has shown its first line there.
TEST(TerminalOutput, ShowsEachLineAsTheRunPrintsIt) {
  patch_scenario s = appends_only();
  temp_dir dir;
  s.lay_out(dir.path());
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  tool_options options = fault_options(dir / "game.arc", dir / "held.log", 1, "pause");
  options.redirections.push_back({1, ::ptsname(terminal), O_WRONLY | O_NOCTTY});
  std::string shown;
  {
    held_run run(dir.path(), {"game.arc"}, options);
    ASSERT_TRUE(run.reached());
    pollfd ready{terminal, POLLIN, 0};
    char chunk[256];
    if (::poll(&ready, 1, 2000) == 1) {
      ssize_t got = ::read(terminal, chunk, sizeof chunk);
      if (got > 0) shown.assign(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(run.finish().exit_status, 0);
  }
  ::close(terminal);
  EXPECT_EQ(shown, "Inserting 00000.raw\r\n") << "the line was not on the terminal yet";
}

}  // namespace
}  // namespace arcpatch::testing
