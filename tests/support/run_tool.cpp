/*
 * Starts the tool under test as a child process, captures its output and turns its end into a
 * tool_result. Both ways of starting it set up the standard descriptors after the fork and then go
 * through exec_in, which applies the options and replaces the process. A setup step that fails in
 * the child cannot throw to the test, so it shows as exit status 127. tool_process captures into
 * files, which wait reads once the child is reaped; run_tool_on_terminal has to read the terminal
 * while the child runs.
 */
#include "support/run_tool.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace arcpatch::testing {
namespace {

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

void redirect(const redirection& change) {
  if (!change.file) {
    ::close(change.fd);
    return;
  }
  int fd = ::open(change.file->c_str(), change.flags);
  // _exit skips the exit handlers and buffered output copied from the test process, which exit
  // would run and flush a second time.
  if (fd < 0 || ::dup2(fd, change.fd) < 0) ::_exit(127);
  // open may return change.fd itself when that descriptor was closed before; closing it then would
  // undo the redirection.
  if (fd != change.fd) ::close(fd);
}

[[noreturn]] void exec_in(const std::filesystem::path& working_directory,
                          std::vector<std::string> words, const tool_options& options) {
  for (const redirection& change : options.redirections) redirect(change);
  for (int signal : options.ignored_signals) {
    // An ignored signal stays ignored across exec, where a handler would be reset.
    if (::signal(signal, SIG_IGN) == SIG_ERR) ::_exit(127);
  }
  for (int fd : options.inherited_fds) {
    // Clears close-on-exec, which pipe_ends sets on both its ends.
    if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(127);
  }
  if (options.file_size_limit) {
    // The hard limit is lowered too, so an unprivileged tool cannot raise the soft one again.
    rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
  }
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> argv = pointers_to(words);
  std::vector<char*> envp = pointers_to(environment);
  // The directory changes first, so a relative path to the binary is taken from there. execvpe
  // returns only on failure and then falls through to 127.
  if (::chdir(working_directory.c_str()) == 0) ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

void wait_for(pid_t child, tool_result& result) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  result.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A run ended by SIGKILL, signal 9, gives 137, as a shell reports it.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The printable characters of terminal output, without escape sequences or white space.
std::string screen_letters(const std::string& output) {
  std::string letters;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      // Skips to the final byte of the sequence, which the outer loop then steps over: ESC [ 3 1 m
      // O K leaves OK.
      for (i += 2; i < output.size() && (output[i] < 0x40 || output[i] > 0x7e); ++i) {
      }
    } else if (c > ' ' && c != 0x7f) {
      letters += c;
    }
  }
  return letters;
}

}  // namespace

tool_result run_tool_on_terminal(const std::filesystem::path& working_directory,
                                 const std::vector<std::string>& arguments,
                                 const std::optional<terminal_reply>& reply) {
  temp_dir capture;
  std::string out_path = (capture / "out").string();
  auto words = command_words(arguments);
  int terminal = -1;
  // The child starts with the terminal as descriptors 0, 1 and 2; output is then moved to a file,
  // so what is read here is standard error and any echo of typed text.
  pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    // A carriage return typed reaches the tool as it is: on Wine's console that is Enter, where
    // the newline the terminal would make of it is only Ctrl+J.
    termios settings{};
    if (::tcgetattr(0, &settings) != 0) ::_exit(127);
    settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    if (::tcsetattr(0, TCSANOW, &settings) != 0) ::_exit(127);
    exec_in(working_directory, words, {});
  }
  tool_result result;
  char chunk[4096];
  // On Linux the read fails, rather than returning 0, once no process holds the other side open;
  // either ends the loop.
  for (ssize_t got; (got = ::read(terminal, chunk, sizeof chunk)) > 0;) {
    result.err.append(chunk, static_cast<std::size_t>(got));
    // The search covers everything received so far, because a prompt can arrive split over several
    // reads. `replied` keeps it from being answered twice.
    if (reply && !result.replied &&
        screen_letters(result.err).find(screen_letters(reply->prompt)) != std::string::npos) {
      if (::write(terminal, reply->typed.data(), reply->typed.size()) < 0)
        throw std::runtime_error("cannot type on the terminal");
      result.replied = true;
    }
  }
  ::close(terminal);
  // Reaping comes after the reading: a child with much to print would block on a full terminal
  // while the test waited for it.
  wait_for(child, result);
  result.out = slurp(out_path);
  return result;
}

tool_process::tool_process(const std::filesystem::path& working_directory,
                           const std::vector<std::string>& arguments, const tool_options& options) {
  std::string out_path = (capture_ / "out").string();
  std::string err_path = (capture_ / "err").string();
  auto words = command_words(arguments);
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    std::string out_target = options.standard_output ? options.standard_output->string() : out_path;
    // Close-on-exec applies to these descriptors but not to their dup2 copies, so the tool keeps
    // only 1 and 2.
    int out = ::open(out_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (options.standard_output_descriptor && ::dup2(*options.standard_output_descriptor, 1) < 0)
      ::_exit(127);
    if (options.standard_input && ::dup2(*options.standard_input, 0) < 0) ::_exit(127);
    exec_in(working_directory, words, options);
  }
}

tool_process::~tool_process() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

void tool_process::kill() { send(SIGKILL); }

// For use before wait has reaped the child: child_ is -1 after that, which kill takes as every
// process the caller may signal.
void tool_process::send(int signal) { ::kill(child_, signal); }

tool_result tool_process::wait() {
  tool_result result;
  wait_for(child_, result);
  // Tells the destructor that nothing is left to kill or reap.
  child_ = -1;
  result.out = slurp(capture_ / "out");
  result.err = slurp(capture_ / "err");
  return result;
}

std::optional<tool_result> tool_process::wait_at_most(std::chrono::milliseconds limit) {
  auto give_up_at = std::chrono::steady_clock::now() + limit;
  siginfo_t ended{};
  for (;;) {
    // With WNOHANG, waitid succeeds even when the child is still running, and only si_pid tells
    // the cases apart.
    ended.si_pid = 0;
    // WNOWAIT leaves the ended child unreaped, so that wait can still collect its status.
    if (::waitid(P_PID, static_cast<id_t>(child_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0)
      throw std::runtime_error("waitid failed");
    if (ended.si_pid == child_) return wait();
    // Tested after the poll, so a limit of 0 still finds a run that has already ended.
    if (std::chrono::steady_clock::now() >= give_up_at) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

tool_result run_tool(const std::filesystem::path& working_directory,
                     const std::vector<std::string>& arguments, const tool_options& options) {
  return tool_process(working_directory, arguments, options).wait();
}

bool running_as_root() { return ::geteuid() == 0; }

bool tool_runs_under_wine() {
  const char* launcher = std::getenv("ARCPATCH_E2E_LAUNCHER");
  return launcher != nullptr && std::string_view(launcher) == "wine";
}

}  // namespace arcpatch::testing
