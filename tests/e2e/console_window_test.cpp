#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

// arcpatch.exe waits for Enter before its console window closes only when that window is its own
// (started from Explorer). A run from a script never waits, whatever its standard input is: these
// tests run on arcpatch.exe under Wine too (the windows-e2e preset).
namespace arcpatch::testing {
namespace {

const std::string usage_error =
    "arcpatch: missing archive operand\nusage: arcpatch [OPTION]... ARCHIVE\n";

struct script_case {
  const char* what;
  std::vector<std::string> arguments;
  int exit_status;
  std::string err;
};

const script_case script_cases[] = {
    {"a run that patches", {"game.arc"}, 0, ""},
    {"a refused run",
     {"missing.arc"},
     1,
     "arcpatch: missing.arc: cannot open for update: No such file or directory\n"},
    {"no arguments", {}, 2, usage_error},
};

void write_sample(const temp_dir& dir) {
  write_file(dir / "game.arc", make_archive({{8, 52, 1}, {40, 60, 2}, {8, 100, 3}}, 300));
  write_file(dir / "00001.raw", pattern(20, 1));
}

TEST(ConsoleWindow, ARunWithItsInputFromAFileNeitherWaitsNorReadsIt) {
  for (const auto& c : script_cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_sample(dir);
    write_file(dir / "typed", text_bytes("\n"));
    int typed = ::open((dir / "typed").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(typed, 0);
    tool_options options;
    options.standard_input = typed;
    tool_result result = run_tool(dir.path(), c.arguments, options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.err, c.err);
    // The descriptor shares its position with the tool's standard input.
    EXPECT_EQ(::lseek(typed, 0, SEEK_CUR), 0) << "the tool read its standard input";
    ::close(typed);
  }
}

TEST(ConsoleWindow, ARunFromATerminalNeverAsksForEnter) {
  for (const auto& c : script_cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_sample(dir);
    // Enter typed at the prompt ends a run that waited, so that the test fails instead of hanging:
    // a carriage return for a Windows console, a newline for a terminal's line.
    tool_result result = run_tool_on_terminal(dir.path(), c.arguments,
                                              terminal_reply{"Press Enter to close", "\r\n"});
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_FALSE(result.replied) << "the run asked for Enter:\n" << result.err;
  }
}

// A program that asks for JSON reads the tool's output and never presses Enter: the tool ends
// without asking, with Enter waiting to be read on its terminal and in its input file alike.
TEST(ConsoleWindow, AProgramAskingForJsonIsNeverAskedForEnter) {
  const script_case json_cases[] = {
      {"progress lines", {"--progress=json", "game.arc"}, 0, ""},
      {"a listing in JSON", {"-t", "--json", "game.arc"}, 0, ""},
      {"progress lines on a wrong command line", {"--progress=json", "--bogus", "game.arc"}, 2, ""},
  };
  for (const auto& c : json_cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_sample(dir);
    tool_result on_terminal = run_tool_on_terminal(dir.path(), c.arguments,
                                                   terminal_reply{"Press Enter to close", "\r\n"});
    EXPECT_EQ(on_terminal.exit_status, c.exit_status) << on_terminal.err;
    EXPECT_FALSE(on_terminal.replied) << "the run asked for Enter:\n" << on_terminal.err;

    write_sample(dir);
    write_file(dir / "typed", text_bytes("\n"));
    int typed = ::open((dir / "typed").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(typed, 0);
    tool_options options;
    options.standard_input = typed;
    tool_result from_file = run_tool(dir.path(), c.arguments, options);
    EXPECT_EQ(from_file.exit_status, c.exit_status) << from_file.err;
    EXPECT_EQ(::lseek(typed, 0, SEEK_CUR), 0) << "the tool read its standard input";
    ::close(typed);
  }
}

}  // namespace
}  // namespace arcpatch::testing
