#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cli/options.hpp"

namespace arcpatch {

// Where a mode has got to, as the progress lines name it.
enum class progress_phase {
  starting,
  recovering,
  checking,
  placing,
  writing_in_place,
  extracting,
  making,
  undoing,
  finishing,
  done,
};

// What the lines count: the phase, units (replacements, entries, places) and bytes, each done and
// to do, as far as the mode knows (none where it cannot tell).
struct progress_state {
  progress_phase phase = progress_phase::starting;
  std::size_t done = 0;
  std::optional<std::size_t> total;
  std::int64_t bytes_done = 0;
  std::optional<std::int64_t> bytes_total;

  bool operator==(const progress_state&) const = default;
};

// The progress of a mode as JSON Lines on standard error (--progress=json), for a program that
// runs the tool: one object a line, each line in one write. The first line comes at start and
// the "done" line at the end, whatever the outcome; in between a line follows a change at most
// every CHANGE_INTERVAL, and with nothing changed one comes every HEARTBEAT_INTERVAL all the
// same, so that a caller can tell a long flush from a hung process. The lines between are
// written by `beat`, which the heartbeat thread calls while the run's thread reports as it goes:
// the run never waits for standard error to take a progress line. Every member may be called
// from either thread.
class json_progress {
 public:
  using clock = std::chrono::steady_clock;
  // Writes a line; false when it could not be written (then it is tried again at the next beat).
  using line_writer = std::function<bool(const std::string&)>;

  static constexpr auto CHANGE_INTERVAL = std::chrono::milliseconds(250);
  static constexpr auto HEARTBEAT_INTERVAL = std::chrono::milliseconds(900);

  // `mode` as the document names it; `write` and `now` are for the tests.
  explicit json_progress(std::string mode, line_writer write = to_stderr,
                         std::function<clock::time_point()> now = clock::now)
      : mode_(std::move(mode)), write_(std::move(write)), now_(std::move(now)) {}

  // Writes the "starting" line and starts the clock of the rate.
  void start();
  // Where the mode has got to, as the library's progress callback counts it: a change only where
  // something differs.
  void reached(const progress_state& now);
  // Writes the latest state when a change has waited long enough, or nothing was written for
  // HEARTBEAT_INTERVAL.
  void beat();
  // Writes the "done" line; only the first call does.
  void finish();

 private:
  static bool to_stderr(const std::string& line);
  void changed();
  bool write_line(clock::time_point now);
  std::string line(clock::time_point now) const;

  std::mutex lock_;
  std::string mode_;
  line_writer write_;
  std::function<clock::time_point()> now_;
  progress_state state_;
  clock::time_point started_;
  clock::time_point last_line_;  // when the last line was written, or the start
  bool running_ = false;         // started
  bool change_waits_ = false;
  bool finished_ = false;
};

}  // namespace arcpatch
