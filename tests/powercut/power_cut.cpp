#include "powercut/power_cut.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace arcpatch::testing {
namespace {

constexpr std::size_t FAILURES_KEPT = 8;
constexpr unsigned MOST_WORKERS = 8;

// The folder a run works in, and where its neighbours lie, the same for the recorded run and for
// the follow-up on each crash state, so that relative arguments mean the same in both.
const char* const RUN_FOLDER = "run";

void write_files(const std::filesystem::path& directory,
                 const std::map<std::string, bytes>& files) {
  std::filesystem::create_directory(directory);
  for (const auto& [name, data] : files) write_file(directory / name, data);
}

bool on_descriptor(call_kind kind) {
  return kind == call_kind::create || kind == call_kind::write || kind == call_kind::truncate ||
         kind == call_kind::fsync || kind == call_kind::fdatasync || kind == call_kind::extend;
}

// Inode numbers are reused once a file is gone, so each create starts a new file.
void number_the_files(recording& run, const std::map<ino_t, file_id>& inodes) {
  std::map<std::uint64_t, file_id> current(inodes.begin(), inodes.end());
  file_id next = inodes.size() + 1;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    fs_call& call = run.calls[i];
    if (!on_descriptor(call.kind)) continue;
    if (call.name == ".") {
      call.file = FOLDER;
      continue;
    }
    if (call.kind == call_kind::create && (call.flags & CALL_FILE_EXISTED) == 0) {
      call.file = next;
      current[call.inode] = next++;
      continue;
    }
    auto found = current.find(call.inode);
    if (found == current.end()) {
      throw std::runtime_error("call " + std::to_string(i + 1) + " (" + describe(call) +
                               ") works on a file the harness did not see created");
    }
    call.file = found->second;
  }
}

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

struct state_result {
  int exit_status = 0;
  std::string err;
  std::optional<bytes> target;
};

// Lays each state out in a folder of its own worker and runs the follow-up there.
class checker {
 public:
  checker(const recording& run, const crash_check& check) : run_(run), check_(check) {}

  std::vector<state_result> check_all(const std::vector<const crash_state*>& states) {
    results_.assign(states.size(), {});
    states_ = &states;
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MOST_WORKERS);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
    for (std::thread& thread : threads) thread.join();
    if (error_) std::rethrow_exception(error_);
    return std::move(results_);
  }

 private:
  void work() {
    try {
      temp_dir place;
      std::filesystem::create_directory(place / "empty");
      for (std::size_t i = next_++; i < states_->size() && !failed_; i = next_++) {
        results_[i] = check_one(*(*states_)[i], place);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(error_lock_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
  }

  state_result check_one(const crash_state& state, const temp_dir& place) {
    std::filesystem::path folder = place / RUN_FOLDER;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    state.build(run_).lay_out(folder);
    state_result result;
    if (check_.follow_up) {
      process_result ran = run_process(*check_.follow_up, folder, {}, place.path());
      result.exit_status = ran.exit_status;
      result.err = ran.err;
    }
    std::filesystem::path target = folder / check_.target;
    if (std::filesystem::is_regular_file(target)) result.target = read_file(target);
    return result;
  }

  const recording& run_;
  const crash_check& check_;
  const std::vector<const crash_state*>* states_ = nullptr;
  std::vector<state_result> results_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex error_lock_;
  std::exception_ptr error_;
};

// The call after which the run counts as finished: its last flush of the target, or of the folder,
// which makes the target's name durable when the run has put another file in its place.
std::size_t finishing_call(const recording& run, const std::string& target) {
  auto named = run.after.names.find(target);
  if (named == run.after.names.end()) return NEVER;
  std::size_t finish = NEVER;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    const fs_call& call = run.calls[i];
    if (call.flushes() && (call.file == named->second || call.file == FOLDER)) finish = i;
  }
  return finish;
}

}  // namespace

recording record_run(const prepared_folder& folder, const command& run,
                     const std::optional<command>& setup) {
  temp_dir root;
  std::filesystem::path watched = root / RUN_FOLDER;
  write_files(watched, folder.files);
  write_files(root / "edits", folder.edits);
  if (setup) {
    process_result prepared = run_process(*setup, watched, {}, root.path());
    if (prepared.exit_status != 0) throw std::runtime_error("setup failed: " + prepared.err);
  }
  std::map<ino_t, file_id> inodes;
  recording result;
  result.before = read_folder(watched, &inodes);

  std::filesystem::path log = root / "calls.log";
  result.result =
      run_process(run, watched,
                  {"LD_PRELOAD=" ARCPATCH_FAULT_INJECTOR, "ARCPATCH_FAULT_RECORD=" + log.string(),
                   "ARCPATCH_FAULT_WATCH_DIR=" + watched.string()},
                  root.path());
  if (!std::filesystem::exists(log)) {
    throw std::runtime_error("no record of " + run.program.string() +
                             ": the fault injector was not loaded");
  }
  result.calls = read_call_log(log);
  number_the_files(result, inodes);

  result.after = result.before;
  for (const fs_call& call : result.calls) apply(result.after, call);
  folder_state left = read_folder(watched);
  if (!result.after.same_as(left)) {
    throw std::runtime_error(
        "the " + std::to_string(result.calls.size()) + " calls recorded of " +
        run.program.filename().string() +
        " do not rebuild the folder it left: " + result.after.difference_from(left));
  }
  return result;
}

std::vector<crash_state> crash_states_of(const recording& run, const crash_check& check) {
  return crash_states(run, finishing_call(run, check.target), check.seed, check.draws);
}

power_cut_report check_power_cuts(const recording& run, const crash_check& check) {
  power_cut_report report;
  report.points = run.calls.size() + 1;
  report.came_back.assign(check.acceptable.size(), 0);
  report.longer.assign(check.acceptable.size(), 0);
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    report.calls += "  " + std::to_string(i + 1) + ". " + describe(run.calls[i]) + "\n";
  }

  std::vector<crash_state> states = crash_states_of(run, check);
  report.built = states.size();
  // Of equal states one is run, a finished one if there is one: it is held to more.
  std::unordered_map<std::uint64_t, std::size_t> seen;
  std::vector<const crash_state*> distinct;
  for (const crash_state& state : states) {
    auto [found, fresh] = seen.emplace(state.build(run).digest(), distinct.size());
    if (fresh) {
      distinct.push_back(&state);
    } else if (state.finished && !distinct[found->second]->finished) {
      distinct[found->second] = &state;
    }
  }
  report.distinct = distinct.size();

  std::vector<state_result> results = checker(run, check).check_all(distinct);
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const crash_state& state = *distinct[i];
    const state_result& result = results[i];
    std::vector<std::string> wrong;
    if (std::count(check.exit_statuses.begin(), check.exit_statuses.end(), result.exit_status) ==
        0) {
      ++report.wrong_exit;
      wrong.push_back("the follow-up ended with exit status " + std::to_string(result.exit_status) +
                      ": " + result.err);
    }
    auto match =
        std::find_if(check.acceptable.begin(), check.acceptable.end(), [&](const outcome& one) {
          return result.target && same_bytes(*result.target, one.contents);
        });
    if (match == check.acceptable.end()) {
      ++report.neither;
      wrong.push_back(described_contents(result.target, check.target, check.acceptable));
      for (std::size_t j = 0; j < check.acceptable.size() && result.target; ++j) {
        const bytes& want = check.acceptable[j].contents;
        if (result.target->size() > want.size() &&
            common_prefix(*result.target, want) == want.size()) {
          ++report.longer[j];
        }
      }
    } else {
      ++report.came_back[static_cast<std::size_t>(match - check.acceptable.begin())];
      const outcome& finished = check.acceptable.at(check.finished_as);
      if (state.finished && !same_bytes(*result.target, finished.contents)) {
        ++report.finished_otherwise;
        wrong.push_back(check.target + " came back " + match->name + ", not " + finished.name +
                        ", though the run had finished");
      }
    }
    auto& [checked, bad] = report.by_kind[state.kind];
    ++checked;
    if (wrong.empty()) continue;
    ++bad;
    if (report.failures.size() < FAILURES_KEPT) {
      std::string text = state.describe(run) + ":";
      for (const std::string& why : wrong) text += " " + why + ";";
      text.pop_back();
      report.failures.push_back(text);
    }
  }
  return report;
}

std::string power_cut_report::summary(const crash_check& check) const {
  std::string text = std::to_string(distinct) + " crash states checked at " +
                     std::to_string(points) + " points (" + std::to_string(built) + " built):";
  for (std::size_t i = 0; i < came_back.size(); ++i) {
    text += " " + std::to_string(came_back[i]) + " came back " + check.acceptable[i].name + ",";
  }
  text += " " + std::to_string(neither) + " neither";
  for (std::size_t i = 0; i < longer.size(); ++i) {
    if (longer[i] == 0) continue;
    text += " (" + std::to_string(longer[i]) + " of them " + check.acceptable[i].name +
            " with bytes past its end)";
  }
  text += ", " + std::to_string(finished_otherwise) + " not " +
          check.acceptable.at(check.finished_as).name + " after the run had finished, " +
          std::to_string(wrong_exit) + " follow-ups with another exit status. By kind of state:";
  for (const auto& [kind, counts] : by_kind) {
    text += std::string(" ") + cut_kind_name(kind) + ": " + std::to_string(counts.first) +
            " checked, " + std::to_string(counts.second) + " bad;";
  }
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
