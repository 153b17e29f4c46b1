#pragma once

#include <arcpatch.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace arcpatch::api {

// Counts a mode's progress as the command line's progress lines count it, and tells the caller's
// progress callback each time the count changes: units (replacements, entries, places) and
// bytes, each byte read counted, so that a movie read again for its rewrite adds its bytes to
// those to come.
class progress_count {
 public:
  using clock = std::chrono::steady_clock;

  // `fn` may be null: then nothing is told.
  progress_count(arcpatch_progress_fn fn, void* user, clock::time_point began)
      : fn_(fn), user_(user), began_(began) {}

  // The call has begun: the first report, in the phase STARTING.
  void started();
  void phase(arcpatch_phase now_in);
  // None where the mode cannot tell.
  void totals(std::optional<std::int64_t> units, std::optional<std::int64_t> bytes);
  void more_bytes(std::int64_t count);
  void unit_done();
  void bytes_done(std::int64_t count);
  // The file now handled; empty for none.
  void handling(const std::string& name);
  // Everything counted is done: a mode whose work ends in one call reports it so.
  void completed();

 private:
  void tell();

  arcpatch_progress_fn fn_;
  void* user_;
  clock::time_point began_;
  arcpatch_phase phase_ = ARCPATCH_PHASE_STARTING;
  std::int64_t done_ = 0;
  std::optional<std::int64_t> total_;
  std::int64_t bytes_done_ = 0;
  std::optional<std::int64_t> bytes_total_;
  std::string name_;
};

}  // namespace arcpatch::api
