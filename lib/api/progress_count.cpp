/*
 * Every change to the count ends in tell, which hands the callback a fresh snapshot of all of it.
 * The exception is handling, whose name goes out with the next report.
 */
#include "api/progress_count.hpp"

namespace arcpatch::api {

void progress_count::started() { tell(); }

void progress_count::phase(arcpatch_phase now_in) {
  // Entering the phase already current is no change, so nothing is told.
  if (phase_ == now_in) return;
  phase_ = now_in;
  tell();
}

void progress_count::totals(std::optional<std::int64_t> units, std::optional<std::int64_t> bytes) {
  total_ = units;
  bytes_total_ = bytes;
  tell();
}

void progress_count::more_bytes(std::int64_t count) {
  // An unknown total stays unknown: there is nothing to add to.
  if (bytes_total_) *bytes_total_ += count;
  tell();
}

void progress_count::unit_done() {
  ++done_;
  tell();
}

void progress_count::bytes_done(std::int64_t count) {
  bytes_done_ += count;
  tell();
}

void progress_count::handling(const std::string& name) { name_ = name; }

void progress_count::completed() {
  if (total_) done_ = *total_;
  if (bytes_total_) bytes_done_ = *bytes_total_;
  tell();
}

void progress_count::tell() {
  if (fn_ == nullptr) return;
  arcpatch_progress now{};
  now.size = sizeof now;
  now.phase = phase_;
  now.done = done_;
  // An unknown total is told as -1, since 0 is a real total.
  now.total = total_.value_or(-1);
  now.bytes_done = bytes_done_;
  now.bytes_total = bytes_total_.value_or(-1);
  now.seconds = std::chrono::duration<double>(clock::now() - began_).count();
  now.name = name_.empty() ? nullptr : name_.c_str();
  fn_(&now, user_);
}

}  // namespace arcpatch::api
