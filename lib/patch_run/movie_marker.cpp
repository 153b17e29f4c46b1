/*
 * Searches for a four-byte marker in data fed piece by piece, keeping up to three trailing bytes
 * between calls. Pieces must come in order and without gaps; once the marker is found or the limit
 * reached, further ones are ignored.
 */
#include "patch_run/movie_marker.hpp"

#include <algorithm>
#include <cstring>

namespace arcpatch {
namespace {

bool contains_marker(const std::byte* data, std::size_t length) {
  if (length < sizeof MOVIE_MARKER) return false;
  // One past the last start where four bytes still fit: for 10 bytes, starts 0 to 6.
  const std::byte* end = data + length - (sizeof MOVIE_MARKER - 1);
  for (const std::byte* p = data; p < end; ++p) {
    p = static_cast<const std::byte*>(std::memchr(p, 0x45, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (std::memcmp(p, MOVIE_MARKER, sizeof MOVIE_MARKER) == 0) return true;
  }
  return false;
}

}  // namespace

bool movie_marker_scanner::feed(std::span<const std::byte> piece) {
  if (found_ || seen_ >= scan_limit_) return found_;
  // For 100 bytes the limit is 99, so a marker at 96 lacks its last byte and one at 95 counts.
  auto usable = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), scan_limit_ - seen_));
  piece = piece.first(usable);
  seen_ += static_cast<std::int64_t>(usable);

  // A marker may straddle the boundary with the previous piece: join the kept tail with the
  // first three bytes of this one.
  std::byte seam[6];
  std::size_t head = std::min<std::size_t>(3, piece.size());
  std::memcpy(seam, tail_, tail_length_);
  std::memcpy(seam + tail_length_, piece.data(), head);
  found_ =
      contains_marker(seam, tail_length_ + head) || contains_marker(piece.data(), piece.size());

  std::size_t joined = tail_length_ + piece.size();
  std::size_t keep = std::min<std::size_t>(3, joined);
  // Built apart because `tail_` is still being read: a piece shorter than three bytes keeps part
  // of the old tail.
  std::byte next_tail[3];
  for (std::size_t i = 0; i < keep; ++i) {
    std::size_t from = joined - keep + i;
    next_tail[i] = from < tail_length_ ? tail_[from] : piece[from - tail_length_];
  }
  std::memcpy(tail_, next_tail, keep);
  tail_length_ = keep;
  return found_;
}

}  // namespace arcpatch
