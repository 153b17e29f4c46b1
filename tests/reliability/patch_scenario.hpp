#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_model.hpp"

namespace arcpatch::testing {

// An archive and the replacement files to put into it, laid out as game.arc and its edits in one
// directory, with what a complete run must make of it.
struct patch_scenario {
  std::string what;
  bytes archive;
  std::map<std::int32_t, bytes> replacements;
  std::vector<std::int32_t> movies;  // the replaced entries whose data is written in place

  void lay_out(const std::filesystem::path& directory) const;
  bytes expected() const { return expected_patch(archive, replacements); }
  std::string expected_out() const;
  std::int64_t table_offset() const { return 4 + 4 * entry_count(); }
  std::int64_t data_area_start() const { return 4 + 16 * entry_count(); }
  std::int64_t entry_count() const;
  // Where a run writes movie data over the original bytes, as [start, end) positions.
  std::vector<std::pair<std::int64_t, std::int64_t>> movie_slots() const;
};

// Appends of several sizes (one byte up to several copy buffers, from an unaligned end, across
// the 8 MiB mark), an empty replacement, and a movie whose marker comes only after a whole copy
// buffer has been appended on the guess that it is plain data.
patch_scenario appends_and_a_movie();
// The same without the movie, so that every write inside the original bytes is the table's.
patch_scenario appends_only();
// Three appends of several MiB each into a small archive: a run long enough to be stopped at
// moments spread over it.
patch_scenario large_appends();
// Two appends and two movies of more than a copy buffer each whose slots overlap by half a MiB,
// where they agree; both are shorter than their slots, so their records change as well.
patch_scenario two_movies_sharing_bytes();

}  // namespace arcpatch::testing
