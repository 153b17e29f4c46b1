/*
 * Runs the tool under a preloaded fault injector and reads back what that logged. The injector is
 * steered through environment variables, which fault_options builds. A test can run once without a
 * fault to get the numbered calls, then again with one of those numbers as the call to fail or
 * hold. held_run adds two pipes to such a run, one to report that it is held and one to let it go
 * on.
 */
#include "reliability/fault_injection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace arcpatch::testing {

std::int64_t fault_log::furthest_write() const {
  std::int64_t furthest = 0;
  for (const archive_call& call : calls) {
    if (call.writes()) {
      // A write of 10 bytes at offset 100 reaches 110; with no writes at all the result stays 0.
      furthest = std::max(furthest, call.offset + call.length);
    }
  }
  return furthest;
}

tool_options fault_options(const std::filesystem::path& archive, const std::filesystem::path& log,
                           long at, const std::string& action) {
  tool_options options;
  // Absolute paths, since the run may have another working directory than the test.
  options.environment = {"LD_PRELOAD=" ARCPATCH_FAULT_INJECTOR,
                         "ARCPATCH_FAULT_TARGET=" + std::filesystem::absolute(archive).string(),
                         "ARCPATCH_FAULT_LOG=" + std::filesystem::absolute(log).string()};
  if (at > 0) {
    options.environment.push_back("ARCPATCH_FAULT_AT=" + std::to_string(at));
    options.environment.push_back("ARCPATCH_FAULT_ACTION=" + action);
  }
  return options;
}

// A log that cannot be opened gives an empty result, not an error.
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
      archive_call call;
      // "7 pwritev 4096 512" becomes call 7; a line that starts with no number makes std::stol
      // throw.
      call.number = std::stol(first);
      words >> call.name >> call.offset >> call.length;
      result.calls.push_back(call);
    }
  }
  return result;
}

held_run::held_run(const std::filesystem::path& working_directory,
                   const std::vector<std::string>& arguments, tool_options options) {
  options.environment.push_back("ARCPATCH_FAULT_READY_FD=" + std::to_string(ready_.write));
  options.environment.push_back("ARCPATCH_FAULT_GO_FD=" + std::to_string(go_.read));
  options.inherited_fds.push_back(ready_.write);
  options.inherited_fds.push_back(go_.read);
  process_ = std::make_unique<tool_process>(working_directory, arguments, options);
  // With only the run holding these ends, its end of the run closes them.
  pipe_ends::close_end(ready_.write);
  pipe_ends::close_end(go_.read);
}

bool held_run::reached() {
  char signal = 0;
  // A run that ends without reporting closes the last write end, so read returns 0 instead of
  // blocking.
  return ::read(ready_.read, &signal, 1) == 1;
}

bool held_run::reached_within(std::chrono::milliseconds limit) {
  pollfd ready{ready_.read, POLLIN, 0};
  // poll also wakes when the run has ended, so reached() still has to tell the two apart.
  return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1 && reached();
}

tool_result held_run::finish() {
  pipe_ends::close_end(go_.write);
  return process_->wait();
}

std::optional<tool_result> held_run::finish_within(std::chrono::milliseconds limit) {
  pipe_ends::close_end(go_.write);
  return process_->wait_at_most(limit);
}

fault_log count_archive_calls(const patch_scenario& s, const std::filesystem::path& directory) {
  s.lay_out(directory);
  tool_result counting = run_tool(directory, {"game.arc"},
                                  fault_options(directory / "game.arc", directory / "count.log"));
  if (counting.exit_status != 0)
    throw std::runtime_error("the counted run failed: " + counting.err);
  return read_fault_log(directory / "count.log");
}

}  // namespace arcpatch::testing
