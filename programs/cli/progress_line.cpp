/*
 * Keeps running totals for a run and redraws them on one terminal line, throttled by the clock.
 * start comes first; then each replacement goes through begin, copied for its chunks, and placed.
 * handled_ grows with each chunk and decides whether a line is drawn at all, while copied_ takes
 * only the bytes that count as placed. differs and movie_found move the current replacement's
 * bytes into or out of copied_.
 */
#include "cli/progress_line.hpp"

#include <cmath>
#include <cstdio>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

// Below these a run takes well under a second and a progress line would only flicker; a
// replacement this large takes long enough on its own to be worth following.
constexpr std::size_t MANY_REPLACEMENTS = 1000;
constexpr std::int64_t MUCH_DATA = std::int64_t{64} << 20;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

double seconds(progress_line::clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

std::string format(const char* pattern, auto... values) {
  // Longer text is cut at 255 bytes, so a long name shortens the line instead of overrunning the
  // buffer.
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string time_left(double remaining) {
  // Rounding up comes before the split into minutes, so 59.2 seconds becomes 60 and reads "1 min
  // 00 s left", never "60 s left".
  auto whole = static_cast<long long>(std::ceil(remaining));
  if (whole < 60) return format("%lld s left", whole);
  return format("%lld min %02lld s left", whole / 60, whole % 60);
}

}  // namespace

void progress_line::start(std::size_t total) {
  total_ = total;
  started_ = now_();
}

void progress_line::begin(const std::string& name, std::int64_t size, bool compared) {
  current_ = replacement_progress{name, size, 0, !compared, now_()};
}

void progress_line::differs() {
  // The flag makes a second call harmless: the bytes read so far are added once, and copied adds
  // the later ones itself.
  if (!current_ || current_->counted) return;
  copied_ += current_->done;
  current_->counted = true;
}

// Its rewrite reads it all once more.
void progress_line::movie_found() {
  if (!current_ || !current_->counted) return;
  copied_ -= current_->done;
  current_->counted = false;
}

void progress_line::copied(std::int64_t bytes) {
  handled_ += bytes;
  if (current_) {
    current_->done += bytes;
    if (current_->counted) copied_ += bytes;
  }
  update();
}

void progress_line::placed() {
  ++placed_;
  current_.reset();
  update();
}

void progress_line::update() {
  // Both limits must be kept to for silence: 1000 replacements with 64 MiB draw nothing, one more
  // of either does.
  if (!enabled_ || (total_ <= MANY_REPLACEMENTS && handled_ <= MUCH_DATA)) return;
  auto now = now_();
  if (drawn_ && now - *drawn_ < REDRAW_INTERVAL) return;
  drawn_ = now;
  draw();
}

void progress_line::draw() {
  std::string text;
  // The size limit also keeps the percentage below from dividing by zero.
  if (current_ && current_->size >= MUCH_DATA) {
    double elapsed = seconds(*drawn_ - current_->began);
    // With no time elapsed the rate stays 0, which also leaves out the estimate that would divide
    // by it.
    double rate = elapsed > 0 ? mebibytes(current_->done) / elapsed : 0;
    text = format("%zu/%zu placed; %s: %lld of %lld MiB, %lld %%, %.1f MiB/s", placed_, total_,
                  current_->name.c_str(), static_cast<long long>(current_->done >> 20),
                  static_cast<long long>(current_->size >> 20),
                  static_cast<long long>(current_->done * 100 / current_->size), rate);
    if (rate > 0) text += ", " + time_left(mebibytes(current_->size - current_->done) / rate);
  } else {
    double elapsed = seconds(*drawn_ - started_);
    double rate = elapsed > 0 ? mebibytes(handled_) / elapsed : 0;
    text = format("%zu/%zu %s, %.1f MiB, %.1f MiB/s", placed_, total_, done_, mebibytes(copied_),
                  rate);
  }
  // Return to the first column and clear to the end, so that a shorter line leaves nothing of a
  // longer one behind.
  write_("\r\033[K" + text);
  shown_ = true;
}

void progress_line::erase() {
  if (!shown_) return;
  write_("\r\033[K");
  shown_ = false;
}

void progress_line::to_stderr(const std::string& text) { write_err(text); }

}  // namespace arcpatch
