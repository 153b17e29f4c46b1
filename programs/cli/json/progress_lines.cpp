#include "cli/json/progress_lines.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

const char* phase_name(progress_phase phase) {
  switch (phase) {
    case progress_phase::starting:
      return "starting";
    case progress_phase::recovering:
      return "recovering";
    case progress_phase::checking:
      return "checking";
    case progress_phase::placing:
      return "placing";
    case progress_phase::writing_in_place:
      return "writing_in_place";
    case progress_phase::extracting:
      return "extracting";
    case progress_phase::making:
      return "making";
    case progress_phase::undoing:
      return "undoing";
    case progress_phase::finishing:
      return "finishing";
    case progress_phase::done:
      return "done";
  }
  return "";
}

nlohmann::ordered_json number_or_null(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

void json_progress::start() {
  std::lock_guard<std::mutex> held(lock_);
  started_ = now_();
  last_line_ = started_;
  running_ = true;
  // Should it fail, the next beat writes it.
  change_waits_ = true;
  write_line(started_);
}

void json_progress::reached(const progress_state& now) {
  std::lock_guard<std::mutex> held(lock_);
  if (state_ == now) return;
  state_ = now;
  changed();
}

void json_progress::beat() {
  std::lock_guard<std::mutex> held(lock_);
  if (finished_ || !running_) return;
  clock::time_point now = now_();
  auto quiet = now - last_line_;
  if ((change_waits_ && quiet >= CHANGE_INTERVAL) || quiet >= HEARTBEAT_INTERVAL) write_line(now);
}

void json_progress::finish() {
  std::lock_guard<std::mutex> held(lock_);
  if (finished_) return;
  finished_ = true;
  state_.phase = progress_phase::done;
  write_line(now_());
}

bool json_progress::to_stderr(const std::string& line) { return write_err(line) == 0; }

void json_progress::changed() { change_waits_ = true; }

// A line that could not be written leaves the change waiting and the last line's time as it was:
// the next beat tries again.
bool json_progress::write_line(clock::time_point now) {
  if (!write_(line(now))) return false;
  last_line_ = now;
  change_waits_ = false;
  return true;
}

// The rate is that of the whole mode so far, which a pause in one call lowers as it should; the
// time left follows from it once there is a rate and a total to reach.
std::string json_progress::line(clock::time_point now) const {
  double elapsed = std::chrono::duration<double>(now - started_).count();
  double rate = elapsed > 0 ? static_cast<double>(state_.bytes_done) / elapsed : 0.0;
  nlohmann::ordered_json eta = nullptr;
  if (state_.bytes_total && rate > 0) {
    eta = static_cast<double>(std::max<std::int64_t>(*state_.bytes_total - state_.bytes_done, 0)) /
          rate;
  }
  nlohmann::ordered_json object = {{"progress", 1},
                                   {"mode", mode_},
                                   {"phase", phase_name(state_.phase)},
                                   {"done", state_.done},
                                   {"total", number_or_null(state_.total)},
                                   {"bytes_done", state_.bytes_done},
                                   {"bytes_total", number_or_null(state_.bytes_total)},
                                   {"rate", rate},
                                   {"eta", eta}};
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace arcpatch
