#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace arcpatch::testing {

struct tool_result {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the built arcpatch with `arguments` in `working_directory` and collects what it printed.
tool_result run_tool(const std::filesystem::path& working_directory,
                     const std::vector<std::string>& arguments);

// The same with standard error on a pseudo-terminal; `err` is what the terminal received.
tool_result run_tool_on_terminal(const std::filesystem::path& working_directory,
                                 const std::vector<std::string>& arguments);

bool running_as_root();

// Whether the tool under test is a Windows build that Wine runs (ARCPATCH_E2E_LAUNCHER=wine).
bool tool_runs_under_wine();

}  // namespace arcpatch::testing
