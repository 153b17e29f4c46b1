#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace arcpatch::testing {

struct tool_result {
  int exit_status = -1;  // 128 + the signal for a run that was killed
  int killed_by = 0;     // the signal that ended the run, 0 when it exited on its own
  std::string out;
  std::string err;
  bool replied = false;  // the terminal showed the prompt of a terminal_reply, which was typed
};

// What a person at the terminal types once it shows `prompt`. The prompt is looked for in the
// letters on the screen: Wine's console draws spaces as cursor moves.
struct terminal_reply {
  std::string prompt;
  std::string typed;
};

// One of the tool's standard descriptors set up otherwise than collected: closed, or open on a
// file the way a shell redirection opens it (O_WRONLY | O_APPEND for `>>file`, O_RDWR for
// `1<>file`).
struct redirection {
  int fd = 1;
  std::optional<std::filesystem::path> file;  // closed when empty
  int flags = 0;
};

struct tool_options {
  std::vector<std::string> environment;                  // NAME=VALUE, added to the test's own
  std::optional<std::uint64_t> file_size_limit;          // RLIMIT_FSIZE for the tool, in bytes
  std::vector<int> inherited_fds;                        // descriptors the tool keeps across exec
  std::optional<std::filesystem::path> standard_output;  // instead of collecting it
  std::optional<int> standard_output_descriptor;         // the same, a pipe's end say
  std::vector<redirection> redirections;                 // applied last
  std::vector<int> ignored_signals;                      // as nohup leaves SIGHUP
  std::optional<int> standard_input;                     // a descriptor, instead of the test's
};

// The built arcpatch running in `working_directory` with `arguments`, its output collected.
class tool_process {
 public:
  tool_process(const std::filesystem::path& working_directory,
               const std::vector<std::string>& arguments, const tool_options& options = {});
  tool_process(const tool_process&) = delete;
  tool_process& operator=(const tool_process&) = delete;
  // Kills a run that is still going, so that a failed test leaves no process behind.
  ~tool_process();

  void kill();
  void send(int signal);
  tool_result wait();
  // The result once the run has ended, or nothing when it is still going after `limit`.
  std::optional<tool_result> wait_at_most(std::chrono::milliseconds limit);
  // The process, while it runs.
  pid_t id() const { return child_; }

 private:
  temp_dir capture_;
  pid_t child_ = -1;
};

// Runs the built arcpatch with `arguments` in `working_directory` and collects what it printed.
tool_result run_tool(const std::filesystem::path& working_directory,
                     const std::vector<std::string>& arguments, const tool_options& options = {});

// The same with standard input and standard error on a pseudo-terminal; `err` is what the
// terminal received.
tool_result run_tool_on_terminal(const std::filesystem::path& working_directory,
                                 const std::vector<std::string>& arguments,
                                 const std::optional<terminal_reply>& reply = std::nullopt);

bool running_as_root();

// Whether the tool under test is a Windows build that Wine runs (ARCPATCH_E2E_LAUNCHER=wine).
bool tool_runs_under_wine();

}  // namespace arcpatch::testing
