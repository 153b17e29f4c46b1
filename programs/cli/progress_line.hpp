#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace arcpatch {

// One self-updating line on standard error for runs long enough to want it: many replacements,
// or much data. It draws nothing unless it was enabled (standard error is a terminal). It counts
// the data placed in the archive, each byte once, and while a large replacement is read or
// written it says how far that one is and how long the rest of it will take.
class progress_line {
 public:
  using clock = std::chrono::steady_clock;

  // `write` puts text on the terminal and `now` tells the time; the tests pass their own.
  explicit progress_line(bool enabled, std::function<void(const std::string&)> write = to_stderr,
                         std::function<clock::time_point()> now = clock::now)
      : enabled_(enabled), write_(std::move(write)), now_(std::move(now)) {}
  // Counts something other than replacements placed, as `done` names it: "entries extracted".
  progress_line(bool enabled, const char* done) : progress_line(enabled) { done_ = done; }

  // `total` replacements (or entries) are to come.
  void start(std::size_t total);
  // A replacement of `size` bytes is being read, to be appended or written in place; or, when
  // `compared`, only compared with its entry's data, which places nothing unless it differs.
  void begin(const std::string& name, std::int64_t size, bool compared = false);
  // The replacement begun last, compared so far, differs from its entry: it is placed after all,
  // what was read of it included.
  void differs();
  // The replacement begun last is a movie, placed after every append: what was copied of it went
  // to the end on a guess and is no longer counted, and the rest of it is only read, to check.
  void movie_found();
  void copied(std::int64_t bytes);
  void placed();
  // Takes the line off the screen before other output, and at the end of the run.
  void erase();

 private:
  static void to_stderr(const std::string& text);
  void update();
  void draw();

  struct replacement_progress {
    std::string name;
    std::int64_t size = 0;
    std::int64_t done = 0;
    bool counted = true;  // whether its bytes are being placed, not only read
    clock::time_point began;
  };

  bool enabled_;
  std::function<void(const std::string&)> write_;
  std::function<clock::time_point()> now_;
  const char* done_ = "replacements placed";
  bool shown_ = false;
  std::size_t total_ = 0;
  std::size_t placed_ = 0;
  std::int64_t copied_ = 0;   // placed in the archive (or, on a dry run, that would be)
  std::int64_t handled_ = 0;  // read, placed or not
  std::optional<replacement_progress> current_;
  clock::time_point started_;
  std::optional<clock::time_point> drawn_;
};

}  // namespace arcpatch
