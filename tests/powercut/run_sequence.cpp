#include "powercut/run_sequence.hpp"

#include <stdexcept>

namespace arcpatch::testing {

folder_state seen_after(const recorded_calls& run, std::size_t kept) {
  folder_state state = run.before;
  for (std::size_t i = 0; i < kept; ++i) apply(state, run.calls.at(i));
  return state;
}

recording continue_run(const recording& earlier, std::size_t kept, const command& next,
                       const std::map<std::string, bytes>& edits) {
  folder_state seen = seen_after(earlier, kept);
  // Only a run that returned left its files' times: a killed one may have written more since.
  std::map<std::string, std::int64_t> left_changed;
  if (kept == earlier.calls.size()) left_changed = earlier.left_changed;
  recording own = record_run({seen.contents(), edits, left_changed}, next);
  // What the next run found, a journal that was made to record its laid-out archive's change
  // time included, is what its calls go on from.
  for (const auto& [name, id] : own.before.names)
    seen.files.at(seen.names.at(name)) = own.before.files.at(id);
  // The next run numbered the files it found from 1 and those it made after them: the files it
  // found are the earlier run's of the same name, and those it made get numbers of their own.
  std::map<file_id, file_id> found;
  for (const auto& [name, id] : own.before.names) found[id] = seen.names.at(name);
  file_id highest = seen.files.empty() ? FOLDER : seen.files.rbegin()->first;

  recording result;
  result.before = earlier.before;
  result.calls.assign(earlier.calls.begin(),
                      earlier.calls.begin() + static_cast<std::ptrdiff_t>(kept));
  result.resumed_at = kept;
  result.after = seen;
  for (fs_call call : own.calls) {
    if (call.file != FOLDER) {
      auto same = found.find(call.file);
      call.file = same != found.end() ? same->second : highest + call.file;
    }
    apply(result.after, call);
    result.calls.push_back(std::move(call));
  }
  if (!result.after.same_as(own.after)) {
    throw std::runtime_error("the calls of " + next.program.filename().string() +
                             " put after the earlier run's do not rebuild the folder it left: " +
                             result.after.difference_from(own.after));
  }
  result.result = own.result;
  result.left_changed = own.left_changed;
  result.edits = edits;
  return result;
}

}  // namespace arcpatch::testing
