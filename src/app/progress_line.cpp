/*
 * Counts replacements and bytes, and redraws one terminal line from them. start() comes first,
 * since the rate is measured from its clock; placed() and copied() then go through update(), which
 * decides whether a redraw is due.
 */
#include "app/progress_line.hpp"

#include <cstdio>

namespace arcpatch {
namespace {

// Below these a run takes well under a second and a progress line would only flicker.
constexpr std::size_t MANY_REPLACEMENTS = 1000;
constexpr std::int64_t MUCH_DATA = std::int64_t{64} << 20;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

void progress_line::start(std::size_t total) {
  total_ = total;
  started_ = std::chrono::steady_clock::now();
}

void progress_line::placed() {
  ++placed_;
  update();
}

void progress_line::copied(std::int64_t bytes) {
  copied_ += bytes;
  update();
}

void progress_line::update() {
  // Either count is enough, but it must exceed its limit: exactly 1000 replacements and 64 MiB
  // still draw nothing.
  if (!enabled_ || (total_ <= MANY_REPLACEMENTS && copied_ <= MUCH_DATA)) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - *drawn_ < REDRAW_INTERVAL) return;
  // Set before draw(), which dereferences it.
  drawn_ = now;
  draw();
}

void progress_line::draw() {
  std::chrono::duration<double> elapsed = *drawn_ - started_;
  double rate = elapsed.count() > 0 ? mebibytes(copied_) / elapsed.count() : 0;
  // Returning to column one and clearing to the end leaves no tail of a longer line.
  std::fprintf(stderr, "\r\033[K%zu/%zu %s, %.1f MiB, %.1f MiB/s", placed_, total_, done_,
               mebibytes(copied_), rate);
  std::fflush(stderr);
  shown_ = true;
}

void progress_line::erase() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace arcpatch
