#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "powercut/crash_check.hpp"
#include "powercut/crash_states.hpp"
#include "powercut/process.hpp"

namespace arcpatch::testing {

// What a recorded command starts from: the files of the folder it works in, whose every change is
// recorded, and the files of a folder beside it, ../edits, which it may read.
struct prepared_folder {
  std::map<std::string, bytes> files;
  std::map<std::string, bytes> edits;
  // Change times (nanoseconds) of some of the files as a run left them, where the folder lies as
  // that run left it. An undo takes the archive for the one a run left only with the change time
  // its journal recorded, which a copy cannot keep: the journal is made to record the copy's.
  std::map<std::string, std::int64_t> left_changed;
};

// A command run once on a prepared folder with every change it made to the folder recorded.
struct recording : recorded_calls {
  folder_state after;  // the folder as the run left it, which the calls rebuild exactly
  process_result result;
  std::map<std::string, std::int64_t> left_changed;  // the change times of the files it left
  std::map<std::string, bytes> edits;                // what lay in ../edits for it
};

// Runs `run` in the prepared folder with the fault injector recording. Throws when the recorded
// calls do not rebuild the folder the run left: a call the recorder does not see.
recording record_run(const prepared_folder& folder, const command& run);

// Every crash state of the recorded run, finished as `check` sees it. One of them, laid out as a
// prepared folder (state.build(run).contents()), is where a case for a run that recovers from
// the cut starts.
std::vector<crash_state> crash_states_of(const recording& run, const crash_check& check);

// Builds every crash state of the recorded run, checks each distinct one, and counts.
power_cut_report check_power_cuts(const recording& run, const crash_check& check);

}  // namespace arcpatch::testing
