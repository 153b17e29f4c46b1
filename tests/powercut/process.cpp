/*
 * Runs a program to its end and hands back its exit status and output. The child's environment is
 * merged first, then the child is spawned with stdout and stderr sent to files, waited for, and
 * those files are read back. A failed start or wait throws.
 */
#include "powercut/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace arcpatch::testing {
namespace {

// Without an '=' find gives npos, so the whole string is the name.
std::string name_of(const std::string& variable) { return variable.substr(0, variable.find('=')); }

}  // namespace

process_result run_process(const command& run, const std::filesystem::path& working_directory,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& capture) {
  std::vector<std::string> words{run.program.string()};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    bool replaced = false;
    // Whole names are compared: PATH=/x drops the inherited PATH but keeps PATH_EXTRA. Keeping
    // both would leave two entries of one name.
    for (const std::string& added : environment) replaced |= name_of(added) == name_of(*variable);
    if (!replaced) variables.emplace_back(*variable);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> argv = pointers_to(words);
  std::vector<char*> envp = pointers_to(variables);
  // Opened before the child changes folder, so a relative `capture` is resolved from the test's
  // own directory.
  std::string out_path = (capture / "out").string();
  std::string err_path = (capture / "err").string();

  // posix_spawn, not fork: a fork copies the page tables of a test that holds many crash states,
  // which took most of the time of a run.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  ::posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  pid_t child = -1;
  int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0)
    throw std::runtime_error("cannot start " + words[0] + ": " + std::strerror(error));
  int status = 0;
  // Waits for this pid alone, so concurrent calls do not reap each other's children.
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  process_result result;
  // Killed by SIGKILL (9) gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

}  // namespace arcpatch::testing
