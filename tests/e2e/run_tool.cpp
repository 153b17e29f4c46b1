/*
 * Runs a command-line program in a child process and hands back its exit status and what it
 * printed. Both runners build the command line before forking; the child then redirects its
 * streams, changes directory and executes it, while the parent collects the result. Standard
 * output goes to a file in a temporary directory, and standard error to a second file or to a
 * pseudo-terminal.
 */
#include "e2e/run_tool.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/temp_dir.hpp"

namespace arcpatch::testing {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The built arcpatch, or another build of it named by ARCPATCH_E2E_BINARY, started through
// ARCPATCH_E2E_LAUNCHER when that is set (wine, for the Windows build's arcpatch.exe).
std::vector<std::string> command_words(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  const char* launcher = std::getenv("ARCPATCH_E2E_LAUNCHER");
  if (launcher != nullptr && *launcher != '\0') words.emplace_back(launcher);
  const char* binary = std::getenv("ARCPATCH_E2E_BINARY");
  words.emplace_back(binary != nullptr && *binary != '\0' ? binary : ARCPATCH_BINARY);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// Ends in _exit, so a failed chdir or exec runs no destructors or exit handlers inherited from the
// parent, and shows up as status 127.
[[noreturn]] void exec_in(const std::filesystem::path& working_directory,
                          std::vector<std::string> words) {
  std::vector<char*> argv;
  // The pointers refer to the buffers of `words`, which must stay unmodified until the exec.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (::chdir(working_directory.c_str()) == 0) ::execvp(argv[0], argv.data());
  ::_exit(127);
}

int wait_for(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  // Death by a signal is reported as a shell does it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

tool_result run_tool_on_terminal(const std::filesystem::path& working_directory,
                                 const std::vector<std::string>& arguments) {
  temp_dir capture;
  std::string out_path = (capture / "out").string();
  auto words = command_words(arguments);
  int terminal = -1;
  pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    // forkpty has put descriptors 0, 1 and 2 on the terminal; replacing only 1 leaves standard
    // error there.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    exec_in(working_directory, words);
  }
  tool_result result;
  char chunk[4096];
  // Drained before the wait, since a child that fills the terminal's buffer blocks until someone
  // reads. On Linux the read fails with EIO once the child's side is closed, so an error ends the
  // loop too.
  for (ssize_t got; (got = ::read(terminal, chunk, sizeof chunk)) > 0;)
    result.err.append(chunk, static_cast<std::size_t>(got));
  ::close(terminal);
  result.exit_status = wait_for(child);
  result.out = slurp(out_path);
  return result;
}

tool_result run_tool(const std::filesystem::path& working_directory,
                     const std::vector<std::string>& arguments) {
  temp_dir capture;
  std::string out_path = (capture / "out").string();
  std::string err_path = (capture / "err").string();
  auto words = command_words(arguments);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    exec_in(working_directory, words);
  }
  tool_result result;
  // Waiting first cannot stall here: files, unlike a pipe, take output without a reader.
  result.exit_status = wait_for(child);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

bool running_as_root() { return ::geteuid() == 0; }

bool tool_runs_under_wine() {
  const char* launcher = std::getenv("ARCPATCH_E2E_LAUNCHER");
  // Matches the exact word only; a launcher given as a path to wine yields false.
  return launcher != nullptr && std::string_view(launcher) == "wine";
}

}  // namespace arcpatch::testing
