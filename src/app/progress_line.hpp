#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace arcpatch {

// One self-updating line on standard error for runs long enough to want it: many replacements,
// or much data. It draws nothing unless it was enabled (standard error is a terminal).
class progress_line {
 public:
  // `done` names what the count counts: "replacements placed".
  explicit progress_line(bool enabled, const char* done = "replacements placed")
      : enabled_(enabled), done_(done) {}

  void start(std::size_t total);
  void placed();
  void copied(std::int64_t bytes);
  // Takes the line off the screen before other output, and at the end of the run.
  void erase();

 private:
  void update();
  void draw();

  bool enabled_;
  const char* done_;
  bool shown_ = false;
  std::size_t total_ = 0;
  std::size_t placed_ = 0;
  std::int64_t copied_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> drawn_;
};

}  // namespace arcpatch
