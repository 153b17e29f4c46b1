#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "powercut/crash_states.hpp"
#include "powercut/process.hpp"

namespace arcpatch::testing {

// What a recorded command starts from: the files of the folder it works in, whose every change is
// recorded, and the files of a folder beside it, ../edits, which it may read.
struct prepared_folder {
  std::map<std::string, bytes> files;
  std::map<std::string, bytes> edits;
};

// A command run once on a prepared folder with every change it made to the folder recorded.
struct recording : recorded_calls {
  folder_state after;  // the folder as the run left it, which the calls rebuild exactly
  process_result result;
};

// Runs `run` in the prepared folder with the fault injector recording. Throws when the recorded
// calls do not rebuild the folder the run left: a call the recorder does not see. `setup`, when
// given, runs first in the same folder, unrecorded: for a file whose change time counts.
recording record_run(const prepared_folder& folder, const command& run,
                     const std::optional<command>& setup = std::nullopt);

struct outcome {
  std::string name;  // "old", "new"
  bytes contents;
};

// How each crash state is judged: `follow_up` (none: the state as it is) runs in a folder laid out
// as the state, with an empty folder beside it at ../empty; afterwards `target` must be byte for
// byte one of `acceptable`, and in a state after the run finished, acceptable[finished_as].
struct crash_check {
  std::string target;
  std::optional<command> follow_up;
  std::vector<outcome> acceptable;
  std::size_t finished_as = 0;
  std::vector<int> exit_statuses{0};  // what the follow-up may end with
  unsigned seed = 0x5EED;
  unsigned draws = 3;  // random sector subsets at each point
};

// The first few failures are kept in full; the counts cover every state.
struct power_cut_report {
  std::size_t points = 0;
  std::size_t built = 0;               // crash states made, duplicates included
  std::size_t distinct = 0;            // states checked
  std::vector<std::size_t> came_back;  // for each acceptable outcome
  std::size_t neither = 0;             // none of them
  std::vector<std::size_t> longer;     // of those, one of them with more bytes after its end
  std::size_t finished_otherwise = 0;  // finished, yet came back as another acceptable one
  std::size_t wrong_exit = 0;          // the follow-up ended with another status
  std::map<cut_kind, std::pair<std::size_t, std::size_t>> by_kind;  // checked, bad
  std::vector<std::string> failures;
  std::string calls;  // the run's calls, one a line, for a failure message

  std::size_t bad() const;  // states that failed one check or more
  // "12 crash states at 5 points (20 built): 3 came back old, ..."
  std::string summary(const crash_check& check) const;
  // The summary, the first failures and the calls.
  std::string failure_message(const crash_check& check) const;
};

// Every crash state of the recorded run, finished as `check` sees it. One of them, laid out as a
// prepared folder (state.build(run).contents()), is where a case for a run that recovers from
// the cut starts.
std::vector<crash_state> crash_states_of(const recording& run, const crash_check& check);

// Builds every crash state of the recorded run, checks each distinct one, and counts.
power_cut_report check_power_cuts(const recording& run, const crash_check& check);

}  // namespace arcpatch::testing
