#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reliability/patch_scenario.hpp"
#include "support/child_process.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {

// One call on the archive that the fault injector counted: a write, truncate or sync.
struct archive_call {
  long number = 0;
  std::string name;          // pwritev, ftruncate, fdatasync, sync_file_range, ...
  std::int64_t offset = -1;  // where a positioned write or a range starts, or the new length
  std::int64_t length = 0;   // bytes written or in the range

  bool writes() const { return name == "pwritev" || name == "pwrite" || name == "write"; }
};

// What the fault injector saw in one run.
struct fault_log {
  std::vector<archive_call> calls;
  std::vector<long> failed;  // calls it made fail
  std::vector<long> paused;  // calls it held up

  std::int64_t furthest_write() const;
};

// Options that preload the fault injector into a run on the archive at `archive`, logging to
// `log`; `action` (enospc, eio, eio-from, pause) is taken at call `at`, or nothing when 0.
tool_options fault_options(const std::filesystem::path& archive, const std::filesystem::path& log,
                           long at = 0, const std::string& action = "");

fault_log read_fault_log(const std::filesystem::path& log);

// The archive calls of one whole run of the scenario, laid out in `directory`, as the fault
// injector counts them; throws when that run does not succeed.
fault_log count_archive_calls(const patch_scenario& s, const std::filesystem::path& directory);

// A run that the fault injector holds up just before one archive call, until the test lets it
// go on. `options` preload the injector with the pause action at that call.
class held_run {
 public:
  held_run(const std::filesystem::path& working_directory,
           const std::vector<std::string>& arguments, tool_options options);
  held_run(const held_run&) = delete;
  held_run& operator=(const held_run&) = delete;

  // Waits until the run is held; false when it ended without reaching the call.
  bool reached();
  // The same, false also when the run is not held within `limit`: it may wait elsewhere.
  bool reached_within(std::chrono::milliseconds limit);
  void send(int signal) { process_->send(signal); }
  // Lets the run go on and waits for its end.
  tool_result finish();
  // The same, or nothing when the run is still going after `limit`.
  std::optional<tool_result> finish_within(std::chrono::milliseconds limit);

 private:
  // Declared first, so destroyed last: a run still held when a test ends early is let go, then
  // killed.
  std::unique_ptr<tool_process> process_;
  pipe_ends ready_;
  pipe_ends go_;
};

}  // namespace arcpatch::testing
