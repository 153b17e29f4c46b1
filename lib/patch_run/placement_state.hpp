#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "common/failure.hpp"
#include "patch_run/movie_marker.hpp"
#include "patch_run/placement.hpp"

namespace arcpatch {

// Where one replacement's data goes, as far as the run knows while it reads the data chunk by
// chunk. Data that may hold its entry's data already is compared first, and nothing of it is
// written while it does. Data that differs, or was never compared, is appended as it is read, on
// the guess that it is no movie, until its marker makes it one: a movie is written over its
// entry's data later, and needs no room at the end. So a failure to append stops the run only
// once the data has turned out to be no movie; until then writing stops and the failure is held.
class placement_state {
 public:
  // `size` is the data's length; `compared` says whether it may hold its entry's data.
  placement_state(std::int64_t size, bool compared)
      : scanner_(size), stage_(compared ? stage::compared : stage::appending) {}

  // The data holds its entry's data so far.
  bool compared() const { return stage_ == stage::compared; }
  // Each chunk read is written at the end.
  bool appending() const { return stage_ == stage::appending; }
  // It has turned out to be a movie, which the run has yet to place.
  bool movie_to_place() const { return stage_ == stage::movie && !movie_; }
  // Where the movie goes, once placed.
  const std::optional<in_place_plan>& movie() const { return movie_; }
  // It is no movie and cannot be appended: the held failure stops the run.
  bool refused() const { return stage_ == stage::holding; }

  // The data differs from its entry's: a movie if its marker came while it was compared, and
  // else appended from its start, unless a failure is held already.
  void differs() {
    if (scanner_.found()) {
      stage_ = stage::movie;
    } else {
      stage_ = held_ ? stage::holding : stage::appending;
    }
  }
  // Looks for the marker in the next chunk. Data that is still compared may yet turn out
  // unchanged, and becomes a movie only once it differs.
  void scan(std::span<const std::byte> chunk) {
    if (scanner_.found() || !scanner_.feed(chunk)) return;
    if (!compared()) stage_ = stage::movie;
  }
  void place(const in_place_plan& plan) { movie_ = plan; }

  // Nothing more is written at the end, and `error` waits for the data to turn out no movie.
  void hold(failure error) {
    held_ = std::move(error);
    if (appending()) stage_ = stage::holding;
  }
  // Runs `append`; a failure from it is held. A stop request is never held: it stops the run
  // whatever the data turns out to be.
  template <typename step>
  void append(step write) {
    try {
      write();
    } catch (failure& error) {
      if (error.stop_signal() != 0) throw;
      hold(std::move(error));
    }
  }
  // The held failure, once refused.
  failure take_held() { return std::move(*held_); }

 private:
  enum class stage { compared, appending, holding, movie };

  movie_marker_scanner scanner_;
  stage stage_;
  std::optional<failure> held_;
  std::optional<in_place_plan> movie_;
};

}  // namespace arcpatch
