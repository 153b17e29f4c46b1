#include "e2e/run_tool.hpp"

#include <fcntl.h>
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

// The built arcpatch, or another build of it named by ARCPATCH_E2E_BINARY, started through
// ARCPATCH_E2E_LAUNCHER when that is set (wine, for the Windows build's arcpatch.exe).
std::vector<std::string> tool_command() {
  std::vector<std::string> words;
  const char* launcher = std::getenv("ARCPATCH_E2E_LAUNCHER");
  if (launcher != nullptr && *launcher != '\0') words.emplace_back(launcher);
  const char* binary = std::getenv("ARCPATCH_E2E_BINARY");
  words.emplace_back(binary != nullptr && *binary != '\0' ? binary : ARCPATCH_BINARY);
  return words;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

tool_result run_tool(const std::filesystem::path& working_directory,
                     const std::vector<std::string>& arguments) {
  temp_dir capture;
  std::string out_path = (capture / "out").string();
  std::string err_path = (capture / "err").string();
  std::vector<std::string> words = tool_command();
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(working_directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  tool_result result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

bool running_as_root() { return ::geteuid() == 0; }

bool tool_runs_under_wine() {
  const char* launcher = std::getenv("ARCPATCH_E2E_LAUNCHER");
  return launcher != nullptr && std::string_view(launcher) == "wine";
}

}  // namespace arcpatch::testing
