#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "powercut/crash_states.hpp"
#include "powercut/process.hpp"

namespace arcpatch::testing {

struct outcome {
  std::string name;  // "old", "new"
  bytes contents;
};

// How each crash state is judged: `follow_up` (none: the state as it is) runs in a folder laid out
// as the state, with an empty folder beside it at ../empty and the run's edits at ../edits;
// afterwards `target` must be byte for byte one of `acceptable`, and in a state after the run
// finished, acceptable[finished_as].
//
// A run without a journal promises less: cut off while it writes in place, it is repaired by
// running it again with the same files. So a state cut at `repairable_from` or later, before the
// run finished, may instead leave what `repair`, run after the follow-up, turns into
// acceptable[finished_as].
struct crash_check {
  std::string target;
  std::optional<command> follow_up;
  std::vector<outcome> acceptable;
  std::size_t finished_as = 0;
  std::vector<int> exit_statuses{0};  // what the follow-up and the repair may end with
  std::optional<command> repair;
  std::size_t repairable_from = NEVER;
  unsigned seed = 0x5EED;
  unsigned draws = 3;  // random sector subsets at each point

  // The acceptable outcome `target` is, if any.
  const outcome* match(const std::optional<bytes>& target) const;
  bool repairable(const crash_state& state) const;
  // Of two crash states that leave the same folder, the one held to more: finished, then one that
  // no repair may excuse.
  bool stricter(const crash_state& a, const crash_state& b) const;
};

// What a command left in a crash state's folder.
struct ran_command {
  int exit_status = 0;
  std::string err;
  std::optional<bytes> target;
};

// The follow-up on one crash state, and the repair after it where one was needed and allowed.
struct state_result {
  ran_command follow_up;
  std::optional<ran_command> repair;
};

// The first few failures are kept in full; the counts cover every state.
struct power_cut_report {
  std::size_t points = 0;
  std::size_t built = 0;               // crash states made, duplicates included
  std::size_t distinct = 0;            // states checked
  std::vector<std::size_t> came_back;  // for each acceptable outcome
  std::size_t repaired = 0;            // none of them until the repair made the finished one
  std::size_t neither = 0;             // none of them, even after a repair
  std::vector<std::size_t> longer;     // of those, one of them with more bytes after its end
  std::size_t finished_otherwise = 0;  // finished, yet came back as another acceptable one
  std::size_t wrong_exit = 0;          // the follow-up or the repair ended with another status
  std::map<cut_kind, std::pair<std::size_t, std::size_t>> by_kind;  // checked, bad
  std::vector<std::string> failures;
  std::string calls;  // the run's calls, one a line, for a failure message

  power_cut_report(const recorded_calls& run, const crash_check& check);
  // Counts what came of one state, and keeps why it failed.
  void judge(const recorded_calls& run, const crash_check& check, const crash_state& state,
             const state_result& result);

  std::size_t bad() const;  // states that failed one check or more
  // "12 crash states at 5 points (20 built): 3 came back old, ..."
  std::string summary(const crash_check& check) const;
  // The summary, the first failures and the calls.
  std::string failure_message(const crash_check& check) const;
};

}  // namespace arcpatch::testing
