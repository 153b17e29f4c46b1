/*
 * Runs the tool with a preloaded library that watches one archive, and reads that library's log.
 * fault_options names the log in the run's environment; read_fault_log sorts its lines into calls,
 * failures and pauses.
 */
#include "e2e/fault_injection.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace arcpatch::testing {

// Takes the largest offset plus length among the writing calls, so it is 0 when nothing was
// written.
std::int64_t fault_log::furthest_write() const {
  std::int64_t furthest = 0;
  for (const archive_call& call : calls) {
    if (call.writes()) {
      furthest = std::max(furthest, call.offset + call.length);
    }
  }
  return furthest;
}

tool_options fault_options(const std::filesystem::path& archive, const std::filesystem::path& log,
                           long at, const std::string& action) {
  tool_options options;
  options.environment = {"LD_PRELOAD=" ARCPATCH_FAULT_INJECTOR,
                         "ARCPATCH_FAULT_TARGET=" + std::filesystem::absolute(archive).string(),
                         "ARCPATCH_FAULT_LOG=" + std::filesystem::absolute(log).string()};
  // With `at` at 0 or below neither variable is set, and `action` is ignored.
  if (at > 0) {
    options.environment.push_back("ARCPATCH_FAULT_AT=" + std::to_string(at));
    options.environment.push_back("ARCPATCH_FAULT_ACTION=" + action);
  }
  return options;
}

fault_log read_fault_log(const std::filesystem::path& log) {
  fault_log result;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    long number = 0;
    if (first == "failed" && words >> number) {
      result.failed.push_back(number);
    } else if (first == "paused" && words >> number) {
      result.paused.push_back(number);
    } else {
      // Any other line must start with the call's number, since std::stol throws on other text.
      archive_call call;
      call.number = std::stol(first);
      words >> call.name >> call.offset >> call.length;
      result.calls.push_back(call);
    }
  }
  return result;
}

}  // namespace arcpatch::testing
