/*
 * Builds archives with matching replacement data for the reliability tests, and derives from them
 * what a run prints and which original bytes its movies overwrite. The builders use fixed sizes
 * and pattern seeds, and fill the members in declaration order: label, archive, replacements,
 * movies. The answers are worked out from those members at each call, so an edited scenario brings
 * its expectations along.
 */
#include "reliability/patch_scenario.hpp"

#include <algorithm>

namespace arcpatch::testing {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::int32_t MOVIE_SLOT_OFFSET = 4096;
// 1310720 bytes, which leaves the movie of MiB + MiB / 5 = 1258291 bytes 52429 bytes short of
// filling its slot.
constexpr std::int32_t MOVIE_SLOT_SIZE = static_cast<std::int32_t>(MiB + MiB / 4);
// The appends cross the 8 MiB mark, where the run hands the written data on to the disk.
constexpr std::size_t ARCHIVE_LENGTH = 7 * MiB + 37;

bytes six_entries() {
  return make_archive({{8, 200, 0x10},
                       {8, 208, 0x11},
                       {8, 216, 0x12},
                       {8, 224, 0x13},
                       {MOVIE_SLOT_SIZE, MOVIE_SLOT_OFFSET, 0x14},
                       {8, 232, 0x15}},
                      ARCHIVE_LENGTH);
}

}  // namespace

void patch_scenario::lay_out(const std::filesystem::path& directory) const {
  write_file(directory / "game.arc", archive);
  for (const auto& [index, data] : replacements) write_file(directory / raw_name(index), data);
}

std::string patch_scenario::expected_out() const {
  std::string out;
  // The map yields ascending entry numbers, so the expected lines follow that order however a
  // builder lists its replacements.
  for (const auto& [index, data] : replacements) {
    out += "Inserting " + raw_name(index) + "\n";
    if (std::count(movies.begin(), movies.end(), index) != 0) out += "ISMOV\n";
  }
  return out;
}

std::int64_t patch_scenario::entry_count() const {
  std::int64_t count = 0;
  // The count is stored low byte first, so the loop starts at byte 3: 06 00 00 00 gives 6.
  for (std::size_t i = 4; i-- > 0;) count = count << 8 | std::to_integer<std::int64_t>(archive[i]);
  return count;
}

std::vector<std::pair<std::int64_t, std::int64_t>> patch_scenario::movie_slots() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> slots;
  for (std::int32_t index : movies) {
    std::int64_t offset = record_at(archive, index).offset;
    // The end comes from the new data's size, not the slot's, as a shorter movie leaves the rest
    // of its slot alone.
    slots.emplace_back(offset, offset + static_cast<std::int64_t>(replacements.at(index).size()));
  }
  return slots;
}

patch_scenario appends_and_a_movie() {
  return {"appends, an empty replacement and a movie",
          six_entries(),
          {{0, {}},
           {1, pattern(300, 1)},
           {2, pattern(2 * MiB + 5, 2)},
           {3, pattern(1, 3)},
           {4, movie(MiB + MiB / 5, 4, MiB + 100)},
           {5, pattern(700, 5)}},
          {4}};
}

patch_scenario appends_only() {
  return {"appends and an empty replacement",
          six_entries(),
          {{0, {}}, {1, pattern(300, 1)}, {2, pattern(MiB + 3, 2)}, {3, pattern(1, 3)}},
          {}};
}

patch_scenario large_appends() {
  // Entry 2 has no replacement, so the inserted numbers have a gap.
  return {"large appends",
          make_archive({{8, 100, 1}, {8, 108, 2}, {8, 116, 3}, {8, 124, 4}}, 1013),
          {{0, pattern(14 * MiB, 1)}, {1, pattern(9 * MiB + 77, 2)}, {3, pattern(5 * MiB + 1, 3)}},
          {}};
}

patch_scenario two_movies_sharing_bytes() {
  constexpr std::int32_t FIRST = 4096;
  // 4096 + 1310720 - 524288 = 790528, half a MiB before the first slot ends.
  constexpr std::int32_t SECOND = FIRST + MOVIE_SLOT_SIZE - static_cast<std::int32_t>(MiB / 2);
  constexpr std::size_t LENGTH = SECOND + MOVIE_SLOT_SIZE + 37;
  // The new data of both slots: each movie is its part of it.
  bytes both = movie(LENGTH - FIRST, 6, MOVIE_SLOT_SIZE - MiB / 4);
  // Turns an archive position into one in the shared data, so both movies hold equal bytes
  // wherever their slots overlap.
  auto part = [&](std::int32_t offset, std::size_t size) {
    auto from = both.begin() + (offset - FIRST);
    return bytes(from, from + static_cast<std::ptrdiff_t>(size));
  };
  return {"two movies sharing bytes, and appends",
          make_archive({{8, 200, 0x20},
                        {MOVIE_SLOT_SIZE, FIRST, 0x21},
                        {MOVIE_SLOT_SIZE, SECOND, 0x22},
                        {8, 208, 0x23}},
                       LENGTH),
          {{0, pattern(300, 7)},
           {1, part(FIRST, MOVIE_SLOT_SIZE - 10)},
           {2, part(SECOND, MOVIE_SLOT_SIZE - 20)},
           {3, pattern(5, 8)}},
          {1, 2}};
}

}  // namespace arcpatch::testing
