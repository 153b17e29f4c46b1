/*
 * Decides whether a folder left by a power cut was recovered properly, and gathers the verdicts
 * into counts and a readable report. The constructor sizes the counters and lists the calls, judge
 * is then given each state with its results, and the summary and failure message read the totals.
 * The counters in came_back and longer share their indices with the check's acceptable outcomes,
 * so the same check has to be passed throughout.
 */
#include "powercut/crash_check.hpp"

#include <algorithm>

namespace arcpatch::testing {
namespace {

constexpr std::size_t FAILURES_KEPT = 8;

// Each outcome adds a clause ending in a comma and the last comma is dropped, so the list must not
// be empty. A file that is a shorter copy of an outcome differs at its own size: 5000 good bytes
// out of 6000 give 5000.
std::string described_contents(const std::optional<bytes>& found, const std::string& target,
                               const std::vector<outcome>& acceptable) {
  if (!found) return target + " is missing";
  std::string text = target + " came back as none of them: " + std::to_string(found->size()) +
                     " bytes; first difference";
  for (const outcome& one : acceptable) {
    text += " from " + one.name + " (" + std::to_string(one.contents.size()) + " bytes) at " +
            std::to_string(common_prefix(*found, one.contents)) + ",";
  }
  text.pop_back();
  return text;
}

}  // namespace

const outcome* crash_check::match(const std::optional<bytes>& found) const {
  if (!found) return nullptr;
  // The first equal outcome wins if two have the same bytes. The pointer leads into `acceptable`,
  // which lets judge turn it into an index and compare it with the finished outcome by address.
  auto one = std::find_if(acceptable.begin(), acceptable.end(),
                          [&](const outcome& it) { return same_bytes(*found, it.contents); });
  return one == acceptable.end() ? nullptr : &*one;
}

// With repairable_from left at NEVER no point is late enough, so a repair command alone excuses
// nothing.
bool crash_check::repairable(const crash_state& state) const {
  return repair && !state.finished && state.point >= repairable_from;
}

// Two states that are equally strict give false both ways, so this can serve as a strict ordering.
// Finished states are not repairable, so the second test matters only between unfinished ones.
bool crash_check::stricter(const crash_state& a, const crash_state& b) const {
  if (a.finished != b.finished) return a.finished;
  return !repairable(a) && repairable(b);
}

// Cuts fall before the last run's first call and after each of its calls: 5 calls with resumed_at
// 2 give points 2, 3, 4 and 5, which is 5 + 1 - 2 = 4.
power_cut_report::power_cut_report(const recorded_calls& run, const crash_check& check)
    : points(run.calls.size() + 1 - run.resumed_at),
      came_back(check.acceptable.size(), 0),
      longer(check.acceptable.size(), 0) {
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    if (i == run.resumed_at && i > 0) calls += "  (the last run begins here)\n";
    calls += "  " + std::to_string(i + 1) + ". " + describe(run.calls[i]) + "\n";
  }
}

// A state adds to exactly one of came_back, repaired and neither. Exit statuses are checked apart
// from that, so a state whose target came back well can still be bad.
void power_cut_report::judge(const recorded_calls& run, const crash_check& check,
                             const crash_state& state, const state_result& result) {
  std::vector<std::string> wrong;
  auto check_exit = [&](const ran_command& ran, const char* which) {
    if (std::count(check.exit_statuses.begin(), check.exit_statuses.end(), ran.exit_status) > 0) {
      return;
    }
    ++wrong_exit;
    wrong.push_back(std::string("the ") + which + " ended with exit status " +
                    std::to_string(ran.exit_status) + ": " + ran.err);
  };
  check_exit(result.follow_up, "follow-up");
  if (result.repair) check_exit(*result.repair, "repair");
  const std::optional<bytes>& found = result.follow_up.target;
  const outcome& finished = check.acceptable.at(check.finished_as);
  if (const outcome* match = check.match(found)) {
    ++came_back[static_cast<std::size_t>(match - check.acceptable.data())];
    if (state.finished && match != &finished) {
      ++finished_otherwise;
      wrong.push_back(check.target + " came back " + match->name + ", not " + finished.name +
                      ", though the run had finished");
    }
  } else if (result.repair && check.match(result.repair->target) == &finished) {
    // Not a failure, though the follow-up alone matched nothing. repairable is not asked here, so
    // a result may carry a repair only where the check allows one.
    ++repaired;
  } else {
    ++neither;
    wrong.push_back(described_contents(found, check.target, check.acceptable));
    if (result.repair) {
      wrong.push_back("after the repair " +
                      described_contents(result.repair->target, check.target, {finished}));
    }
    // Looks at what the follow-up left, not the repair. With an outcome of 100 bytes, a file of
    // 612 that starts with those 100 counts; if one outcome is a prefix of another, both may
    // count.
    for (std::size_t j = 0; j < check.acceptable.size() && found; ++j) {
      const bytes& want = check.acceptable[j].contents;
      if (found->size() > want.size() && common_prefix(*found, want) == want.size()) ++longer[j];
    }
  }
  auto& [checked, bad] = by_kind[state.kind];
  ++checked;
  if (wrong.empty()) return;
  // check_exit quotes the error output with a status it refuses; this adds it for a follow-up that
  // ended with 0 but left a bad state.
  if (result.follow_up.exit_status == 0 && !result.follow_up.err.empty()) {
    wrong.push_back("the follow-up said: " + result.follow_up.err);
    wrong.back().pop_back();  // its newline
  }
  // Once for each state, however many reasons `wrong` holds, so bad can be set against checked.
  ++bad;
  if (failures.size() < FAILURES_KEPT) {
    std::string text = state.describe(run) + ":";
    for (const std::string& why : wrong) text += " " + why + ";";
    text.pop_back();
    failures.push_back(text);
  }
}

std::string power_cut_report::summary(const crash_check& check) const {
  std::string text = std::to_string(distinct) + " crash states checked at " +
                     std::to_string(points) + " points (" + std::to_string(built) + " built):";
  for (std::size_t i = 0; i < came_back.size(); ++i) {
    text += " " + std::to_string(came_back[i]) + " came back " + check.acceptable[i].name + ",";
  }
  if (check.repair) text += " " + std::to_string(repaired) + " repaired by running it again,";
  text += " " + std::to_string(neither) + " neither";
  for (std::size_t i = 0; i < longer.size(); ++i) {
    if (longer[i] == 0) continue;
    text += " (" + std::to_string(longer[i]) + " of them " + check.acceptable[i].name +
            " with bytes past its end)";
  }
  text += ", " + std::to_string(finished_otherwise) + " not " +
          check.acceptable.at(check.finished_as).name + " after the run had finished, " +
          std::to_string(wrong_exit) + " with another exit status. By kind of state:";
  for (const auto& [kind, counts] : by_kind) {
    text += std::string(" ") + cut_kind_name(kind) + ": " + std::to_string(counts.first) +
            " checked, " + std::to_string(counts.second) + " bad;";
  }
  // Drops the semicolon after the last kind, or the colon when no state was judged.
  text.pop_back();
  return text;
}

std::size_t power_cut_report::bad() const {
  std::size_t count = 0;
  for (const auto& [kind, counts] : by_kind) count += counts.second;
  return count;
}

std::string power_cut_report::failure_message(const crash_check& check) const {
  std::string text = summary(check) + "\n" + std::to_string(bad()) + " bad states; the first " +
                     std::to_string(failures.size()) + ":\n";
  for (const std::string& failure : failures) text += "- " + failure + "\n";
  return text + "the calls of the recorded run:\n" + calls;
}

}  // namespace arcpatch::testing
