/*
 * Compares movies whose places in the archive overlap and throws a failure at a byte where two of
 * them differ. Movies are taken in list order, a later one against those before it: their shared
 * stretches are worked out in archive offsets, sorted, and read from the reopened files in two
 * halves of one buffer. Nothing is written here.
 */
#include "patch_run/movie_overlap.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "patch_run/replacement_reader.hpp"

namespace arcpatch {
namespace {

std::string hex_byte(std::byte value) {
  constexpr std::string_view digits = "0123456789abcdef";
  auto bits = std::to_integer<unsigned>(value);
  return {'0', 'x', digits[bits >> 4], digits[bits & 0xF]};
}

// A part of the archive, `end` not included, that the later movie shares with one earlier movie.
struct shared_stretch {
  std::int64_t offset;
  std::int64_t end;
  std::size_t earlier;  // in the movies
};

class movie_overlap {
 public:
  movie_overlap(const std::vector<movie_job>& movies, std::span<std::byte> buffer,
                const stop_check& stop)
      : movies_(movies), buffer_(buffer), stop_(stop) {}

  void refuse_disagreeing() const {
    // Ascending order matters: when a movie is compared, those before it have already been found
    // to agree wherever they overlap.
    for (std::size_t later = 1; later < movies_.size(); ++later) compare_with_earlier(later);
  }

 private:
  // Each byte the movie shares with earlier ones is compared with one of them, as they agree with
  // one another there already; in order of offset, so that the first difference is the lowest.
  void compare_with_earlier(std::size_t later) const {
    const in_place_plan& plan = movies_[later].plan;
    std::vector<shared_stretch> stretches;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const in_place_plan& other = movies_[earlier].plan;
      // The overlap of the two ranges: 100 to 200 and 150 to 300 share 150 to 200. Ranges that
      // only touch, or lie apart, give an offset not below the end and are left out.
      std::int64_t offset = std::max(plan.offset, other.offset);
      std::int64_t end = std::min(plan.offset + plan.size, other.offset + other.size);
      if (offset < end) stretches.push_back({offset, end, earlier});
    }
    if (stretches.empty()) return;
    std::sort(stretches.begin(), stretches.end(),
              [](const shared_stretch& a, const shared_stretch& b) { return a.offset < b.offset; });
    replacement_reader reader = open_unchanged(movies_[later]);
    // Shared bytes below `compared` are done. For stretches 0 to 100, 50 to 80 and 90 to 150, the
    // second is skipped and the third starts at 100.
    std::int64_t compared = stretches.front().offset;
    for (const shared_stretch& stretch : stretches) {
      std::int64_t from = std::max(stretch.offset, compared);
      if (from < stretch.end) compare_stretch(later, reader, stretch.earlier, from, stretch.end);
      compared = std::max(compared, stretch.end);
    }
  }

  void compare_stretch(std::size_t later, replacement_reader& reader, std::size_t earlier,
                       std::int64_t from, std::int64_t end) const {
    // Opened anew for a stretch, so the identity check is repeated for the earlier movie as well.
    replacement_reader other = open_unchanged(movies_[earlier]);
    // Both halves have the same size, and an odd last byte stays unused. The buffer must hold at
    // least two bytes, as a step of zero would never move `at` forward.
    std::span<std::byte> mine = buffer_.first(buffer_.size() / 2);
    std::span<std::byte> theirs = buffer_.subspan(mine.size(), mine.size());
    for (std::int64_t at = from; at < end;) {
      stop_.if_requested();
      auto step =
          static_cast<std::size_t>(std::min(end - at, static_cast<std::int64_t>(mine.size())));
      // `at` is an archive offset; taking away a movie's own plan offset gives the position in its
      // data, which differs between the two.
      reader.read_at(at - movies_[later].plan.offset, mine.first(step));
      other.read_at(at - movies_[earlier].plan.offset, theirs.first(step));
      // Compares only the `step` bytes just read: past them, a short last step leaves bytes of the
      // step before.
      auto [differs, against] = std::mismatch(
          mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(step), theirs.begin());
      if (differs != mine.begin() + static_cast<std::ptrdiff_t>(step)) {
        // With `at` 1200 and the first difference at index 7, the archive offset is 1207; for a
        // movie placed at 1000 that is its byte 207.
        throw disagreement(later, at + (differs - mine.begin()), *differs, *against);
      }
      at += static_cast<std::int64_t>(step);
    }
  }

  // Names the earlier movie whose byte the later one would write over: the last one written
  // there, which holds the same byte as any other earlier one there.
  failure disagreement(std::size_t later, std::int64_t at, std::byte value,
                       std::byte earlier_value) const {
    const movie_job& movie = movies_[later];
    const movie_job& other = last_written_at(later, at);
    std::string earlier = "entry " + std::to_string(other.source.index);
    return failure(movie.source.name,
                   "movie data of entry " + std::to_string(movie.source.index) +
                       " differs from that of " + earlier + " at offset " + std::to_string(at) +
                       " of the archive, where both are written: its byte " +
                       std::to_string(at - movie.plan.offset) + " is " + hex_byte(value) + ", " +
                       earlier + "'s byte " + std::to_string(at - other.plan.offset) + " is " +
                       hex_byte(earlier_value),
                   {movie.source.index, other.source.index});
  }

  const movie_job& last_written_at(std::size_t later, std::int64_t at) const {
    // Walks back from the movie just before `later`, so the nearest one covering `at` wins. The
    // test comes before the decrement, which keeps the unsigned index from being used after it
    // wraps below zero.
    for (std::size_t earlier = later; earlier-- > 0;) {
      const in_place_plan& plan = movies_[earlier].plan;
      if (at >= plan.offset && at < plan.offset + plan.size) return movies_[earlier];
    }
    // Not reached from disagreement, whose offset lies in a stretch shared with an earlier movie.
    return movies_[later];
  }

  // References and a view, not copies: the object must not outlive the call that made it.
  const std::vector<movie_job>& movies_;
  std::span<std::byte> buffer_;
  const stop_check& stop_;
};

}  // namespace

void refuse_disagreeing_movies(const std::vector<movie_job>& movies, std::span<std::byte> buffer,
                               const stop_check& stop) {
  movie_overlap(movies, buffer, stop).refuse_disagreeing();
}

}  // namespace arcpatch
