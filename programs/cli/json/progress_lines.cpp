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

void json_progress::phase(progress_phase now_in) {
  std::lock_guard<std::mutex> held(lock_);
  if (phase_ == now_in) return;
  phase_ = now_in;
  changed();
}

void json_progress::totals(std::optional<std::size_t> units, std::optional<std::int64_t> bytes) {
  std::lock_guard<std::mutex> held(lock_);
  total_ = units;
  bytes_total_ = bytes;
  changed();
}

void json_progress::more_bytes(std::int64_t count) {
  std::lock_guard<std::mutex> held(lock_);
  if (bytes_total_) *bytes_total_ += count;
  changed();
}

void json_progress::unit_done() {
  std::lock_guard<std::mutex> held(lock_);
  ++done_;
  changed();
}

void json_progress::bytes_done(std::int64_t count) {
  std::lock_guard<std::mutex> held(lock_);
  bytes_done_ += count;
  changed();
}

void json_progress::completed() {
  std::lock_guard<std::mutex> held(lock_);
  if (total_) done_ = *total_;
  if (bytes_total_) bytes_done_ = *bytes_total_;
  changed();
}

void json_progress::reached(progress_phase now_in, std::size_t done,
                            std::optional<std::size_t> total, std::int64_t bytes_done,
                            std::optional<std::int64_t> bytes_total) {
  std::lock_guard<std::mutex> held(lock_);
  if (phase_ == now_in && done_ == done && total_ == total && bytes_done_ == bytes_done &&
      bytes_total_ == bytes_total) {
    return;
  }
  phase_ = now_in;
  done_ = done;
  total_ = total;
  bytes_done_ = bytes_done;
  bytes_total_ = bytes_total;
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
  phase_ = progress_phase::done;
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
  double rate = elapsed > 0 ? static_cast<double>(bytes_done_) / elapsed : 0.0;
  nlohmann::ordered_json eta = nullptr;
  if (bytes_total_ && rate > 0) {
    eta = static_cast<double>(std::max<std::int64_t>(*bytes_total_ - bytes_done_, 0)) / rate;
  }
  nlohmann::ordered_json object = {{"progress", 1},
                                   {"mode", mode_},
                                   {"phase", phase_name(phase_)},
                                   {"done", done_},
                                   {"total", number_or_null(total_)},
                                   {"bytes_done", bytes_done_},
                                   {"bytes_total", number_or_null(bytes_total_)},
                                   {"rate", rate},
                                   {"eta", eta}};
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace arcpatch
