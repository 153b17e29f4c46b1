#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace arcpatch {

// Replacement data that holds these bytes (ENIC) is a movie, written over the entry's old data.
inline constexpr std::byte MOVIE_MARKER[4] = {std::byte{0x45}, std::byte{0x4E}, std::byte{0x49},
                                              std::byte{0x43}};

// Looks for the marker in data arriving in pieces. Only markers that start at 0 to n - 5 of
// n bytes of data count: a marker that fills the last four bytes is not one.
class movie_marker_scanner {
 public:
  explicit movie_marker_scanner(std::int64_t data_length)
      : scan_limit_(data_length > 4 ? data_length - 1 : 0) {}

  // Takes the next piece of the data; returns whether the marker has been seen so far.
  bool feed(std::span<const std::byte> piece);
  bool found() const { return found_; }

 private:
  std::int64_t scan_limit_;  // bytes at or past this position cannot be part of a marker
  std::int64_t seen_ = 0;
  std::byte tail_[3]{};
  std::size_t tail_length_ = 0;
  bool found_ = false;
};

}  // namespace arcpatch
