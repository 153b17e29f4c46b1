#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace arcpatch::testing {

struct command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

struct process_result {
  int exit_status = -1;  // 128 + the signal for a process that was killed
  std::string out;
  std::string err;
};

// Runs `run` in `working_directory` with `environment` (NAME=VALUE) added to the test's own, its
// output collected through files in `capture`. Safe to call from several threads at once.
process_result run_process(const command& run, const std::filesystem::path& working_directory,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& capture);

}  // namespace arcpatch::testing
