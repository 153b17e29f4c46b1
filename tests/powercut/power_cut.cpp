#include "powercut/power_cut.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <sys/stat.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch::testing {
namespace {

constexpr unsigned MOST_WORKERS = 8;

// The folder a run works in, and where its neighbours lie, the same for the recorded run and for
// the follow-up on each crash state, so that relative arguments mean the same in both.
const char* const RUN_FOLDER = "run";

void write_files(const std::filesystem::path& directory,
                 const std::map<std::string, bytes>& files) {
  std::filesystem::create_directory(directory);
  for (const auto& [name, data] : files) write_file(directory / name, data);
}

// The file's change time in nanoseconds, as the tool reads it.
std::int64_t change_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// The journal header as the tool lays it out: one 512-byte sector, little-endian, with the
// change time that a finished run left its archive at byte 104 and, at byte 504, the XXH3 of the
// bytes before it seeded with "arcpatch".
constexpr std::size_t JOURNAL_HEADER = 512;
constexpr std::size_t LEFT_CHANGED_AT = 104;
constexpr std::size_t HEADER_CHECKSUM_AT = 504;
constexpr std::uint64_t HEADER_SEED = 0x6172637061746368;

std::uint64_t load64(const bytes& data, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i)
    value |= std::to_integer<std::uint64_t>(data[at + i]) << 8 * i;
  return value;
}

void store64(bytes& data, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) data[at + i] = static_cast<std::byte>(value >> 8 * i);
}

// The journal of an archive laid out again as a run left it says that the run left the archive
// at the change time the copy has, as the original archive would on its own disk. A journal that
// recorded another time, or none, is left as it is.
void carry_change_times(const std::filesystem::path& watched,
                        const std::map<std::string, std::int64_t>& left_changed) {
  for (const auto& [name, changed] : left_changed) {
    std::filesystem::path journal = watched / (name + ".arcpatch-journal");
    if (!std::filesystem::is_regular_file(journal)) continue;
    bytes content = read_file(journal);
    if (content.size() < JOURNAL_HEADER ||
        load64(content, LEFT_CHANGED_AT) != static_cast<std::uint64_t>(changed)) {
      continue;
    }
    store64(content, LEFT_CHANGED_AT, static_cast<std::uint64_t>(change_time(watched / name)));
    store64(content, HEADER_CHECKSUM_AT,
            XXH3_64bits_withSeed(content.data(), HEADER_CHECKSUM_AT, HEADER_SEED));
    write_file(journal, content);
  }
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

// Lays each state out in a folder of its own worker and runs the follow-up there, and the repair
// after it where the state may need one.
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
      write_files(place / "edits", run_.edits);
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
    result.follow_up = run_in(folder, check_.follow_up, place);
    if (check_.repairable(state) && check_.match(result.follow_up.target) == nullptr) {
      result.repair = run_in(folder, check_.repair, place);
    }
    return result;
  }

  ran_command run_in(const std::filesystem::path& folder, const std::optional<command>& run,
                     const temp_dir& place) const {
    ran_command result;
    if (run) {
      process_result ran = run_process(*run, folder, {}, place.path());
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
// which makes the target's name durable when the run has put another file in its place. Only the
// last run's own calls count: an earlier run's flush does not finish it.
std::size_t finishing_call(const recording& run, const std::string& target) {
  auto named = run.after.names.find(target);
  if (named == run.after.names.end()) return NEVER;
  std::size_t finish = NEVER;
  for (std::size_t i = run.resumed_at; i < run.calls.size(); ++i) {
    const fs_call& call = run.calls[i];
    if (call.flushes() && (call.file == named->second || call.file == FOLDER)) finish = i;
  }
  return finish;
}

}  // namespace

recording record_run(const prepared_folder& folder, const command& run) {
  temp_dir root;
  std::filesystem::path watched = root / RUN_FOLDER;
  write_files(watched, folder.files);
  write_files(root / "edits", folder.edits);
  carry_change_times(watched, folder.left_changed);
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
  result.edits = folder.edits;

  result.after = result.before;
  for (const fs_call& call : result.calls) apply(result.after, call);
  folder_state left = read_folder(watched);
  for (const auto& [name, id] : left.names) result.left_changed[name] = change_time(watched / name);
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
  power_cut_report report(run, check);
  std::vector<crash_state> states = crash_states_of(run, check);
  report.built = states.size();
  // Of equal states one is run, the one held to more if they differ.
  std::unordered_map<std::uint64_t, std::size_t> seen;
  std::vector<const crash_state*> distinct;
  for (const crash_state& state : states) {
    auto [found, fresh] = seen.emplace(state.build(run).digest(), distinct.size());
    if (fresh) {
      distinct.push_back(&state);
    } else if (check.stricter(state, *distinct[found->second])) {
      distinct[found->second] = &state;
    }
  }
  report.distinct = distinct.size();

  std::vector<state_result> results = checker(run, check).check_all(distinct);
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    report.judge(run, check, *distinct[i], results[i]);
  }
  return report;
}

}  // namespace arcpatch::testing
