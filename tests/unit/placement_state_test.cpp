/*
 * Feeds made-up chunks to a placement_state in the order of a run, then checks where the data ends
 * up, which writes succeed and which failure is kept. Data is compared until a chunk differs; from
 * then on, or from the start when nothing is compared, it is appended on the guess that it is no
 * movie, until a marker turns up. A failure to append is held rather than thrown, since a marker
 * in a later chunk can still make it irrelevant.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "patch_run/movie_marker.hpp"
#include "patch_run/placement_state.hpp"

namespace arcpatch {
namespace {

struct chunk_kind {
  bool differs = false;      // from the entry's data, where it is compared
  bool marker = false;       // it holds the movie marker
  bool write_fails = false;  // a write to the end made for it fails
};

enum class outcome { unchanged, appended, movie, refused };

// The marker is copied to the front of a chunk of this size, so it has to fit.
constexpr std::size_t CHUNK = 16;

// The run's decisions for each chunk, in its order; the writes that succeed are named in `writes`.
outcome place(placement_state& state, const std::vector<chunk_kind>& chunks,
              std::vector<std::string>& writes) {
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const chunk_kind& kind = chunks[k];
    std::vector<std::byte> chunk(CHUNK);
    if (kind.marker) std::copy(std::begin(MOVIE_MARKER), std::end(MOVIE_MARKER), chunk.begin());
    auto write = [&](const std::string& what) {
      return [&kind, &writes, what] {
        if (kind.write_fails) throw failure("00001.raw", "cannot write: " + what);
        writes.push_back(what);
      };
    };
    // The part that matched was not written while it was compared, so it has to go to the end
    // before this chunk does: a plain chunk and then one that differs give "matched before 1",
    // "chunk 1". After an earlier marker, appending() is false here and nothing is copied.
    if (state.compared() && kind.differs) {
      state.differs();
      if (state.appending()) state.append(write("matched before " + std::to_string(k)));
    }
    // The scan comes before the chunk's own append, so a marker keeps its chunk from being written
    // at the end; what was appended before it stays.
    state.scan(chunk);
    if (state.movie_to_place())
      state.place({100, static_cast<std::int64_t>(CHUNK * chunks.size())});
    if (state.appending()) state.append(write("chunk " + std::to_string(k)));
  }
  // Still compared means that no chunk differed, so a marker in the data does not matter. A movie
  // is asked for before a refusal, so that a failed append does not count against it.
  if (state.compared()) return outcome::unchanged;
  if (state.movie()) return outcome::movie;
  return state.refused() ? outcome::refused : outcome::appended;
}

TEST(PlacementState, HoldsAFailureToAppendUntilTheDataTurnsOutNoMovie) {
  struct state_case {
    const char* what;
    bool compared;
    bool no_room;  // the data cannot go to the end, known before a byte is read
    std::vector<chunk_kind> chunks;
    outcome end;
    std::vector<std::string> writes;
    std::string held = "";
  };
  const chunk_kind plain{}, differs{true}, marker{false, true}, fails{false, false, true};
  const state_case cases[] = {
      {"plain data is appended chunk by chunk",
       false,
       false,
       {plain, plain},
       outcome::appended,
       {"chunk 0", "chunk 1"}},
      {"a marker makes data a movie after its first chunk was appended on the guess",
       false,
       false,
       {plain, marker, plain},
       outcome::movie,
       {"chunk 0"}},
      {"data that holds its entry's, a marker among it, writes nothing",
       true,
       false,
       {marker, plain},
       outcome::unchanged,
       {}},
      {"data that differs is appended from its start",
       true,
       false,
       {plain, differs, plain},
       outcome::appended,
       {"matched before 1", "chunk 1", "chunk 2"}},
      {"a marker seen while compared makes a movie once the data differs",
       true,
       false,
       {marker, differs},
       outcome::movie,
       {}},
      {"a marker in the chunk that differs comes after the matched part",
       true,
       false,
       {plain, {true, true}},
       outcome::movie,
       {"matched before 1"}},
      {"a failed append stops writing and refuses data that is no movie",
       false,
       false,
       {plain, fails, plain},
       outcome::refused,
       {"chunk 0"},
       "cannot write: chunk 1"},
      {"a failed append is no failure of a movie",
       false,
       false,
       {fails, marker},
       outcome::movie,
       {}},
      {"the failed copy of the matched part refuses data that is no movie",
       true,
       false,
       {plain, {true, false, true}, plain},
       outcome::refused,
       {},
       "cannot write: matched before 1"},
      {"data with no room at the end is refused",
       false,
       true,
       {plain},
       outcome::refused,
       {},
       "no room"},
      {"data with no room at the end may still be a movie",
       true,
       true,
       {differs, marker},
       outcome::movie,
       {}},
      {"data with no room at the end may still be unchanged",
       true,
       true,
       {plain},
       outcome::unchanged,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    placement_state state(static_cast<std::int64_t>(CHUNK * c.chunks.size()), c.compared);
    // Held before the first chunk, this keeps appending from ever starting, yet the data can still
    // end as unchanged or as a movie.
    if (c.no_room) state.hold(failure("00001.raw", "no room"));
    std::vector<std::string> writes;
    EXPECT_EQ(place(state, c.chunks, writes), c.end);
    EXPECT_EQ(writes, c.writes);
    if (c.end == outcome::refused) {
      EXPECT_EQ(std::string(state.take_held().what()), c.held);
    }
  }
}

TEST(PlacementState, NeverHoldsAStopRequest) {
  placement_state state(64, false);
  // A stop has to leave append() as an exception: held like a failed write, it would go unnoticed
  // if the data turned out to be a movie.
  EXPECT_THROW(state.append([] { throw failure::interrupted("game.arc", 2); }), failure);
  EXPECT_TRUE(state.appending());
}

}  // namespace
}  // namespace arcpatch
