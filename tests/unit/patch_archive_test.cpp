#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>

#include "archive/entry_table.hpp"
#include "common/failure.hpp"
#include "journal/undo_run.hpp"
#include "patch_run/patch_archive.hpp"
#include "patch_run/write_behind.hpp"
#include "platform/file.hpp"
#include "support/archive_model.hpp"
#include "support/recording_observers.hpp"
#include "support/workspace.hpp"
#include "unit/failing_allocation.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

// The replacement's name in messages: its path.
std::string name_of(const workspace& w, const std::string& file) {
  return (w.edits / file).string();
}

// With the journal, or without it, as --no-journal runs.
std::vector<std::string> run_in(const workspace& w, recording_run_observer& observer,
                                bool journal = true) {
  run_settings settings{w.archive, w.edits};
  settings.journal = journal;
  settings.measure_replacements = true;
  patch_archive(settings, observer);
  return observer.events;
}

// A dry run, which must leave the archive as it is, then the run, which must report what the
// dry run did.
void dry_run_then_run(const workspace& w, recording_run_observer& observer) {
  const bytes before = read_file(w.archive);
  recording_run_observer dry_observer;
  run_settings dry_run{w.archive, w.edits, true};
  dry_run.measure_replacements = true;
  patch_archive(dry_run, dry_observer);
  EXPECT_TRUE(read_file(w.archive) == before) << "the dry run changed the archive";
  run_in(w, observer);
  EXPECT_EQ(dry_observer.events, observer.events);
}

// Ten entries; entry 2's data lies at 200 (40 bytes), entry 4's at 300 (`slot4` bytes), and entry
// 0's offset points into the table.
bytes ten_entries(std::size_t length, std::int32_t slot4 = 100) {
  std::vector<record_spec> records(10);
  for (std::int32_t i = 0; i < 10; ++i)
    records[static_cast<std::size_t>(i)] = {8, 170 + i,
                                            0xC0DE0000u + static_cast<std::uint32_t>(i)};
  records[0].offset = 60;
  records[2] = {40, 200, 0x22};
  records[4] = {slot4, 300, 0x44};
  return make_archive(records, length);
}

struct run_case {
  const char* what;
  std::size_t length;
  std::map<std::string, bytes> files;
  std::map<std::int32_t, bytes> applied;
  std::vector<std::string> events;  // without the "opened" lines
  std::int32_t slot4 = 100;
};

TEST(PatchArchive, GivesTheSinglePassResultForEveryKindOfReplacement) {
  bytes short_movie = movie(25, 2, 3);
  bytes full_movie = movie(100, 3, 95);
  bytes late_marker = pattern(3 << 20, 4);
  std::copy_n(movie(4, 0).begin(), 4, late_marker.begin() + (2 << 20) + 7);
  bytes marker_last = movie(50, 5, 46);
  // Data long enough to be sent on to the disk in steps while the run goes on.
  bytes long_append = pattern(write_behind::STEP + 3, 10);
  bytes long_movie = movie(write_behind::STEP + 1, 11, 9);
  const run_case cases[] = {
      {"nothing to replace", 600, {}, {}, {}},
      {"an append from an unaligned end, on the next block boundary",
       600,
       {{"00003.raw", pattern(10, 1)}},
       {{3, pattern(10, 1)}},
       {"appended 3 at 768"}},
      {"two appends in a row",
       600,
       {{"00003.raw", pattern(300, 1)}, {"00005.raw", pattern(7, 2)}},
       {{3, pattern(300, 1)}, {5, pattern(7, 2)}},
       {"appended 3 at 768", "appended 5 at 1280"}},
      {"append to an aligned end",
       512,
       {{"00000.raw", pattern(512, 3)}},
       {{0, pattern(512, 3)}},
       {"appended 0 at 512"}},
      {"an empty replacement", 600, {{"00001.raw", {}}}, {{1, {}}}, {"appended 1 at 768"}},
      {"a movie shorter than its slot",
       600,
       {{"00004.raw", short_movie}},
       {{4, short_movie}},
       {"movie 4 at 300", "rewriting 4", "rewritten 4, 25 of 100"}},
      {"a movie as long as its slot",
       600,
       {{"00004.raw", full_movie}},
       {{4, full_movie}},
       {"movie 4 at 300", "rewriting 4", "rewritten 4, 100 of 100"}},
      {"a movie then an append",
       600,
       {{"00002.raw", movie(40, 6)}, {"00009.raw", pattern(9, 6)}},
       {{2, movie(40, 6)}, {9, pattern(9, 6)}},
       {"movie 2 at 200", "appended 9 at 768", "rewriting 2", "rewritten 2, 40 of 40"}},
      {"a marker in the last four bytes is no movie",
       600,
       {{"00004.raw", marker_last}},
       {{4, marker_last}},
       {"appended 4 at 768"}},
      {"a marker far into a large file",
       600,
       {{"00001.raw", pattern(1000, 8)}, {"00004.raw", late_marker}, {"00006.raw", pattern(5, 9)}},
       {{1, pattern(1000, 8)}, {4, late_marker}, {6, pattern(5, 9)}},
       {"appended 1 at 3146240", "movie 4 at 300", "appended 6 at 3147264", "rewriting 4",
        "rewritten 4, 3145728 of 3145738"},
       static_cast<std::int32_t>(late_marker.size() + 10)},
      {"an append and a movie that reach past a step sent on to the disk",
       600,
       {{"00003.raw", long_append}, {"00004.raw", long_movie}},
       {{3, long_append}, {4, long_movie}},
       {"appended 3 at 8389120", "movie 4 at 300", "rewriting 4",
        "rewritten 4, 8388609 of 8388619"},
       static_cast<std::int32_t>(long_movie.size() + 10)},
      {"names that are no replacement, and entries past the table",
       600,
       {{"42.raw", pattern(5, 1)},
        {"000003.raw", pattern(5, 1)},
        {"00003.RAW", pattern(5, 1)},
        {"00010.raw", pattern(5, 1)},
        {"99999.raw", pattern(5, 1)},
        {"00007.raw", pattern(6, 1)}},
       {{7, pattern(6, 1)}},
       {"appended 7 at 768"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes original = ten_entries(
        std::max<std::size_t>(c.length, 300 + static_cast<std::size_t>(c.slot4)), c.slot4);
    workspace w(original);
    for (const auto& [name, content] : c.files) w.add(name, content);
    recording_run_observer observer;
    dry_run_then_run(w, observer);
    // The archive is opened, then each replacement used is opened in index order.
    std::vector<std::string> opening{"archive opened",
                                     "started with " + std::to_string(c.applied.size())};
    for (const auto& [index, data] : c.applied)
      opening.push_back("opened " + name_of(w, raw_name(index)));
    std::vector<std::string> opened, placements;
    for (const auto& event : observer.events) {
      bool opens = event.rfind("opened ", 0) == 0 || event.rfind("started ", 0) == 0 ||
                   event == "archive opened";
      (opens ? opened : placements).push_back(event);
    }
    EXPECT_EQ(opened, opening);
    EXPECT_EQ(placements, c.events);
    std::int64_t replacement_bytes = 0;
    for (const auto& [index, data] : c.applied) {
      replacement_bytes += static_cast<std::int64_t>(data.size());
    }
    EXPECT_EQ(observer.replacement_bytes, replacement_bytes);
    bytes expected = expected_patch(original, c.applied);
    bytes after = read_file(w.archive);
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected);
  }
}

TEST(PatchArchive, HandlesTheLargestTable) {
  std::vector<record_spec> records(MAX_ENTRIES);
  for (std::int32_t i = 0; i < MAX_ENTRIES; ++i)
    records[static_cast<std::size_t>(i)] = {1, 0, static_cast<std::uint32_t>(i)};
  bytes original = make_archive(records, 4 + 16 * MAX_ENTRIES + 100);
  workspace w(original);
  w.add("00000.raw", pattern(3, 1));
  w.add("65535.raw", pattern(300, 2));
  recording_run_observer observer;
  run_in(w, observer);
  EXPECT_TRUE(read_file(w.archive) ==
              expected_patch(original, {{0, pattern(3, 1)}, {65535, pattern(300, 2)}}));
}

constexpr std::int32_t MiB = 1 << 20;

// The data of entry `index` as its record in `archive` points to it.
// The data cut to `size` bytes, or grown with zero bytes.
bytes resized(bytes data, std::size_t size) {
  data.resize(size);
  return data;
}

bytes with_byte_changed(bytes data, std::size_t at) {
  data.at(at) ^= std::byte{0x7F};
  return data;
}

// "opened edits/00003.raw" as "opened 3", the way the cases name it.
std::vector<std::string> by_index_name(std::vector<std::string> events) {
  for (std::string& event : events) {
    if (event.rfind("opened ", 0) != 0) continue;
    std::string index = event.substr(event.size() - 9, 5);
    event = "opened " + std::to_string(std::stoi(index));
  }
  return events;
}

// Ten entries: 0 to 3 and the large 8 and 9 lie apart in the data area, 1 of size 0, 2 and 9
// holding movie data; 4 points into the table, 5 past the end, and 6 and 7 share ten bytes.
struct skip_layout {
  static constexpr std::int32_t LARGE = MiB + 300;
  static constexpr std::int32_t AT8 = 1024;
  static constexpr std::int32_t AT9 = AT8 + LARGE;
  static constexpr std::int32_t LENGTH = AT9 + LARGE + 50;
  static constexpr std::int32_t APPENDS = (LENGTH + 255) / 256 * 256;

  bytes archive;

  skip_layout() {
    archive = make_archive({{20, 170, 0},
                            {0, 190, 1},
                            {64, 200, 2},
                            {30, 264, 3},
                            {8, 40, 4},
                            {16, LENGTH - 8, 5},
                            {30, 300, 6},
                            {30, 310, 7},
                            {LARGE, AT8, 8},
                            {LARGE, AT9, 9}},
                           LENGTH);
    bytes slot = movie(64, 21, 10);
    std::copy(slot.begin(), slot.end(), archive.begin() + 200);
    bytes large = movie(LARGE, 22, 100);
    std::copy(large.begin(), large.end(), archive.begin() + AT9);
  }
  bytes data(std::int32_t index) const { return entry_data(archive, index); }
};

std::string appended_at(std::int32_t index, std::int32_t blocks_in) {
  return "appended " + std::to_string(index) + " at " +
         std::to_string(skip_layout::APPENDS + 256 * blocks_in);
}

TEST(PatchArchive, LeavesAloneWhatHoldsItsEntrysDataAlreadyAndWritesNothingForIt) {
  const skip_layout layout;
  struct skip_case {
    const char* what;
    std::map<std::int32_t, bytes> replacements;
    std::vector<std::string> events;
  };
  const std::string large = std::to_string(skip_layout::LARGE);
  const skip_case cases[] = {
      {"every replacement holds its entry's data, an empty one and movies among them",
       {{0, layout.data(0)},
        {1, {}},
        {2, layout.data(2)},
        {3, layout.data(3)},
        {8, layout.data(8)},
        {9, layout.data(9)}},
       {"comparing 0", "unchanged 0", "comparing 1", "unchanged 1", "comparing 2", "unchanged 2",
        "comparing 3", "unchanged 3", "comparing 8", "unchanged 8", "comparing 9", "unchanged 9"}},
      {"one edited among unchanged ones",
       {{0, layout.data(0)}, {3, with_byte_changed(layout.data(3), 15)}, {8, layout.data(8)}},
       {"comparing 0", "unchanged 0", "comparing 3", "differs 3", appended_at(3, 0), "comparing 8",
        "unchanged 8"}},
      {"a movie edited in its slot",
       {{2, with_byte_changed(layout.data(2), 40)}},
       {"comparing 2", "differs 2", "movie 2 at 200", "rewriting 2", "rewritten 2, 64 of 64"}},
      {"a large replacement that differs only past its first megabyte",
       {{8, with_byte_changed(layout.data(8), MiB + 7)}},
       {"comparing 8", "differs 8", appended_at(8, 0)}},
      {"a large movie whose marker comes before its first difference",
       {{9, with_byte_changed(layout.data(9), MiB + 7)}},
       {"comparing 9", "differs 9", "movie 9 at " + std::to_string(skip_layout::AT9), "rewriting 9",
        "rewritten 9, " + large + " of " + large}},
      {"what no replacement can equal: data longer or shorter, a record in the table or past the "
       "end",
       {{0, resized(layout.data(0), 21)},
        {3, resized(layout.data(3), 29)},
        {4, layout.data(4)},
        {5, pattern(16, 5)}},
       {"opened 0", appended_at(0, 0), "opened 3", appended_at(3, 1), "opened 4", appended_at(4, 2),
        "opened 5", appended_at(5, 3)}},
      {"data shared with a movie rewritten over it",
       {{6, layout.data(6)}, {7, movie(30, 7)}},
       {"opened 6", appended_at(6, 0), "opened 7", "movie 7 at 310", "rewriting 7",
        "rewritten 7, 30 of 30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    workspace w(layout.archive);
    for (const auto& [index, data] : c.replacements) w.add(raw_name(index), data);
    auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(w.archive, an_hour_ago);
    auto stamp = std::filesystem::last_write_time(w.archive);

    run_settings settings{w.archive, w.edits};
    settings.skip_unchanged = true;
    settings.dry_run = true;
    recording_run_observer dry_observer;
    patch_archive(settings, dry_observer);
    settings.dry_run = false;
    recording_run_observer observer;
    patch_archive(settings, observer);

    std::vector<std::string> expected_events{
        "archive opened", "started with " + std::to_string(c.replacements.size())};
    expected_events.insert(expected_events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(by_index_name(observer.events), expected_events);
    EXPECT_EQ(dry_observer.events, observer.events);
    std::map<std::int32_t, bytes> changed = changed_only(layout.archive, c.replacements);
    EXPECT_TRUE(read_file(w.archive) == expected_patch(layout.archive, changed));
    bool journal = std::filesystem::exists(w.dir / "game.arc.arcpatch-journal");
    EXPECT_EQ(journal, !changed.empty()) << "a journal is made by a run that writes, only";
    if (changed.empty()) {
      EXPECT_EQ(std::filesystem::last_write_time(w.archive), stamp);
    }
  }
}

struct refusal_case {
  const char* what;
  std::map<std::string, bytes> files;
  std::string file;
  std::string message;
};

TEST(PatchArchive, RefusesTheWholeRunAndLeavesTheArchiveAsItWas) {
  bytes original = ten_entries(600);
  const refusal_case cases[] = {
      {"a movie longer than its slot",
       {{"00002.raw", movie(41, 1)}},
       "00002.raw",
       "movie data of 41 bytes is longer than the 40 bytes of entry 2"},
      {"a movie at an offset inside the table",
       {{"00000.raw", movie(8, 1)}},
       "00000.raw",
       "movie data of 8 bytes cannot go at entry 0's offset 60, before the data area that "
       "starts at 164"},
      {"a later refusal undoes earlier appends",
       {{"00001.raw", pattern(5000, 1)},
        {"00003.raw", pattern(10, 2)},
        {"00004.raw", movie(101, 3)}},
       "00004.raw",
       "movie data of 101 bytes is longer than the 100 bytes of entry 4"},
      {"two movies over one another that disagree: the slots of entries 5 and 6 overlap",
       {{"00005.raw", movie(5, 1)}, {"00006.raw", movie(5, 2)}},
       "00006.raw",
       "movie data of entry 6 differs from that of entry 5 at offset 176 of the archive, where "
       "both are written: its byte 0 is 0x45, entry 5's byte 1 is 0x4e"},
      {"a refusal undoes appends already sent on to the disk",
       {{"00001.raw", pattern(write_behind::STEP + 1, 1)}, {"00004.raw", movie(101, 3)}},
       "00004.raw",
       "movie data of 101 bytes is longer than the 100 bytes of entry 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    workspace w(original);
    bytes before = read_file(w.archive);
    for (const auto& [name, content] : c.files) w.add(name, content);
    recording_run_observer observer;
    try {
      patch_archive({w.archive, w.edits, true}, observer);
      ADD_FAILURE() << "the dry run was not refused";
    } catch (const failure& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    try {
      run_in(w, observer);
      ADD_FAILURE() << "the run was not refused";
    } catch (const failure& error) {
      EXPECT_EQ(error.file(), name_of(w, c.file));
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.state(), archive_state::unchanged);
    }
    EXPECT_TRUE(read_file(w.archive) == before);
  }
}

// Nine entries, some of whose slots overlap: 0 and 1 share one, 2 shares part of it, 4 lies
// inside 3 and inside 6; 5 is apart, for an append; 7 and 8 share more than a copy buffer holds.
constexpr std::int32_t LARGE_SLOT = (1 << 20) + 300;
constexpr std::int32_t AT7 = 1024;
constexpr std::int32_t AT8 = AT7 + 700;
constexpr std::size_t SHARED_SLOTS_LENGTH = AT8 + LARGE_SLOT + 50;

bytes shared_slots() {
  return make_archive({{40, 200, 0x30},
                       {40, 200, 0x31},
                       {40, 220, 0x32},
                       {100, 300, 0x33},
                       {20, 330, 0x34},
                       {8, 180, 0x35},
                       {100, 320, 0x36},
                       {LARGE_SLOT, AT7, 0x37},
                       {LARGE_SLOT, AT8, 0x38}},
                      SHARED_SLOTS_LENGTH);
}

// New data for the whole data area, from which each movie takes the bytes of its slot, so that
// movies that share bytes agree on them. Its markers lie where no case changes a byte, so that
// each movie holds one whatever the case changes.
bytes picture() {
  bytes data = pattern(SHARED_SLOTS_LENGTH, 40);
  for (std::size_t at : {204, 232, 335, AT8 + 76}) {
    std::copy_n(movie(4, 0).begin(), 4, data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return data;
}

// The movie for a slot of `size` bytes at `offset`, taken from the picture.
bytes cut(std::int64_t offset, std::int64_t size) {
  bytes data = picture();
  return bytes(data.begin() + offset, data.begin() + offset + size);
}

// Takes back the last run, as --undo does, and so checks that the journal finds each of that
// run's ranges holding what the run planned for it.
void undo_last_run_on(const std::filesystem::path& archive) {
  struct quiet : undo_observer {
    void archive_opened(const archive_files&) override {}
    void recovered(recovery_outcome) override {}
    void undo_planned(const undo_plan&) override {}
  } observer;
  undo_last_run({archive}, observer);
}

// Movies whose slots overlap are written one after the other in index order, each over its own
// slot, as though each were written alone; they go in where they agree on every byte that they
// both write. Only the bytes a movie holds count, not the rest of its slot.
TEST(PatchArchive, WritesMoviesThatShareBytesWhereTheyAgree) {
  struct shared_case {
    const char* what;
    std::map<std::int32_t, bytes> replacements;
  };
  bytes longer_past_the_shorter = cut(200, 40);
  for (std::size_t at = 25; at < 40; ++at) longer_past_the_shorter[at] = std::byte{0x3D};
  const shared_case cases[] = {
      {"identical slots with identical data", {{0, cut(200, 40)}, {1, cut(200, 40)}}},
      {"slots that overlap in part", {{0, cut(200, 40)}, {2, cut(220, 40)}}},
      {"three movies over one stretch", {{0, cut(200, 40)}, {1, cut(200, 40)}, {2, cut(220, 40)}}},
      {"a slot inside an earlier one", {{3, cut(300, 100)}, {4, cut(330, 20)}}},
      {"a slot around an earlier one", {{4, cut(330, 20)}, {6, cut(320, 100)}}},
      {"a shorter movie first, the longer one different past its end",
       {{0, cut(200, 25)}, {1, longer_past_the_shorter}}},
      {"a shorter movie last, over the longer one", {{0, cut(200, 40)}, {1, cut(200, 25)}}},
      {"with an append", {{0, cut(200, 40)}, {2, cut(220, 40)}, {5, pattern(30, 41)}}},
      {"more shared than a copy buffer holds",
       {{7, cut(AT7, LARGE_SLOT)}, {8, cut(AT8, LARGE_SLOT)}}},
  };
  const bytes original = shared_slots();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(first_movie_conflict(original, c.replacements)) << "the case disagrees";
    workspace w(original);
    std::vector<std::string> rewrites;
    for (const auto& [index, data] : c.replacements) {
      w.add(raw_name(index), data);
      if (is_movie(data)) rewrites.push_back("rewriting " + std::to_string(index));
    }
    ASSERT_GE(rewrites.size(), 2u);
    recording_run_observer observer;
    dry_run_then_run(w, observer);
    std::vector<std::string> seen;
    std::copy_if(observer.events.begin(), observer.events.end(), std::back_inserter(seen),
                 [](const std::string& event) { return event.rfind("rewriting ", 0) == 0; });
    EXPECT_EQ(seen, rewrites);
    EXPECT_TRUE(read_file(w.archive) == expected_patch(original, c.replacements));
    undo_last_run_on(w.archive);
    EXPECT_TRUE(read_file(w.archive) == original) << "the undo did not give back the original";
  }
}

// The files are read again to be compared, and an earlier movie edited since its first read is
// caught as it is opened for it, not taken for a movie that disagrees.
TEST(PatchArchive, CatchesAMovieEditedBeforeItIsComparedWithALaterOne) {
  const bytes original = shared_slots();
  workspace w(original);
  w.add(raw_name(0), cut(200, 40));
  w.add(raw_name(2), cut(220, 40));
  std::filesystem::path file = w.edits / raw_name(0);
  recording_run_observer observer;
  observer.react = [&](const std::string& event) {
    if (event != "movie 2 at 220") return;
    wait_for_a_later_file_time(file);
    overwrite_file(file, 25, byte_values({0x3D}));
  };
  try {
    run_in(w, observer);
    ADD_FAILURE() << "the edited movie was written";
  } catch (const failure& error) {
    EXPECT_EQ(error.file(), name_of(w, raw_name(0)));
    EXPECT_EQ(error.what(), std::string("changed while the run was going on"));
    EXPECT_EQ(error.state(), archive_state::unchanged);
  }
  EXPECT_TRUE(read_file(w.archive) == original);
}

std::string hex(std::byte value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", std::to_integer<unsigned>(value));
  return text;
}

// Movies that disagree on one byte they both write are refused before anything is written in
// place, naming both entries and that byte, with the archive as it was: the later one would
// destroy part of the earlier one. The byte lies at the start, in the middle or at the end of
// the bytes the two share.
TEST(PatchArchive, RefusesMoviesThatShareBytesWhereTheyDisagree) {
  struct slot {
    std::int64_t offset;
    std::int64_t size;
  };
  struct shared_geometry {
    const char* what;
    std::map<std::int32_t, slot> movies;  // the last of them is the one changed
    std::int64_t shared_from;             // the stretch it shares with the earlier ones
    std::int64_t shared_to;
    std::int32_t named;  // the earlier entry whose byte it would write over
  };
  const shared_geometry geometries[] = {
      {"identical slots", {{0, {200, 40}}, {1, {200, 40}}}, 200, 240, 0},
      {"slots that overlap in part", {{0, {200, 40}}, {2, {220, 40}}}, 220, 240, 0},
      {"over two that agree: the one written last is named",
       {{0, {200, 40}}, {1, {200, 40}}, {2, {220, 40}}},
       220,
       240,
       1},
      {"a slot inside an earlier one", {{3, {300, 100}}, {4, {330, 20}}}, 330, 350, 3},
      {"a slot around an earlier one", {{4, {330, 20}}, {6, {320, 100}}}, 330, 350, 4},
      {"a shorter movie first: only its bytes are shared",
       {{0, {200, 25}}, {1, {200, 40}}},
       200,
       225,
       0},
      {"more shared than a copy buffer holds",
       {{7, {AT7, LARGE_SLOT}}, {8, {AT8, LARGE_SLOT}}},
       AT8,
       AT7 + LARGE_SLOT,
       7},
  };
  const bytes original = shared_slots();
  for (const shared_geometry& g : geometries) {
    std::int64_t middle = (g.shared_from + g.shared_to) / 2;
    for (std::int64_t at : {g.shared_from, middle, g.shared_to - 1}) {
      SCOPED_TRACE(std::string(g.what) + ", changed at offset " + std::to_string(at));
      std::map<std::int32_t, bytes> replacements{{5, pattern(30, 41)}};
      for (const auto& [index, s] : g.movies) replacements[index] = cut(s.offset, s.size);
      auto [later, s] = *g.movies.rbegin();
      bytes& changed = replacements[later];
      changed = with_byte_changed(changed, static_cast<std::size_t>(at - s.offset));
      ASSERT_TRUE(is_movie(changed));
      std::optional<movie_conflict> conflict = first_movie_conflict(original, replacements);
      ASSERT_TRUE(conflict);
      EXPECT_EQ(conflict->later, later);
      EXPECT_EQ(conflict->earlier, g.named);
      EXPECT_EQ(conflict->offset, at);
      std::int64_t named_at = at - record_at(original, conflict->earlier).offset;
      const std::string message =
          "movie data of entry " + std::to_string(later) + " differs from that of entry " +
          std::to_string(g.named) + " at offset " + std::to_string(at) +
          " of the archive, where both are written: its byte " + std::to_string(at - s.offset) +
          " is " + hex(changed[static_cast<std::size_t>(at - s.offset)]) + ", entry " +
          std::to_string(g.named) + "'s byte " + std::to_string(named_at) + " is " +
          hex(replacements[g.named][static_cast<std::size_t>(named_at)]);

      workspace w(original);
      for (const auto& [index, data] : replacements) w.add(raw_name(index), data);
      for (bool dry_run : {true, false}) {
        SCOPED_TRACE(dry_run ? "dry run" : "run");
        recording_run_observer observer;
        bool committed = false;
        observer.react = [&](const std::string& event) { committed |= event == "commit"; };
        try {
          patch_archive({w.archive, w.edits, dry_run}, observer);
          ADD_FAILURE() << "the run was not refused";
        } catch (const failure& error) {
          EXPECT_EQ(error.file(), name_of(w, raw_name(later)));
          EXPECT_EQ(error.what(), message);
          EXPECT_EQ(error.state(), archive_state::unchanged);
        }
        EXPECT_FALSE(committed) << "refused only once it was about to write in place";
        EXPECT_TRUE(read_file(w.archive) == original);
      }
    }
  }
}

// What happens between the reading of the replacements and the first write inside the archive
// can still stop the run, and the archive is then as it was.
TEST(PatchArchive, StopsBeforeWritingInPlaceAndUndoesTheAppends) {
  struct stop_case {
    const char* what;
    std::string when;  // the event on which the test interferes
    std::function<void(const workspace&)> interfere;
    std::string file;
    std::string message;
  };
  const stop_case cases[] = {
      {"a later movie edited while the appends go on", "appended 5 at 768",
       [](const workspace& w) { w.add("00004.raw", movie(90, 7)); }, "00004.raw",
       "changed while the run was going on"},
      {"the caller cannot go on", "commit",
       [](const workspace&) { throw failure("standard output", "cannot write: Broken pipe"); },
       "standard output", "cannot write: Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes original = ten_entries(600);
    workspace w(original);
    w.add("00002.raw", movie(30, 1));
    w.add("00004.raw", movie(80, 2));
    w.add("00005.raw", pattern(300, 3));
    recording_run_observer observer;
    observer.react = [&](const std::string& event) {
      if (event == c.when) c.interfere(w);
    };
    try {
      run_in(w, observer);
      ADD_FAILURE() << "the run went on";
    } catch (const failure& error) {
      EXPECT_EQ(error.file(), c.file == "standard output" ? c.file : name_of(w, c.file));
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.state(), archive_state::unchanged);
    }
    EXPECT_TRUE(read_file(w.archive) == original);
  }
}

// A movie file is read twice: for its marker and the digests of its blocks, then after every
// append for its rewrite. An edit in between is caught by the file's change time before anything
// is written in place, even with the same size and its modification time set back; an edit made
// while the rewrite goes on is caught by the digest of the block that changed, before it is
// written.
TEST(PatchArchive, CatchesAMovieEditedBetweenItsTwoReads) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  const bytes data = movie(3 * MiB, 2, 10);
  const bytes edit = byte_values({0x45, 0x45});
  struct edit_case {
    const char* what;
    bool during_rewrite;
    bool journal;
    std::string message;
    archive_state state;
    std::size_t written;  // how much of the movie's data then lies in its slot
  };
  // The slot lies 300 bytes into the archive, and the rewrite reads it in pieces that end on
  // the archive's sectors: the first is 300 bytes short of a copy buffer.
  constexpr std::size_t SHORT = 300;
  const std::string during =
      "changed while the run was going on: its 1048576 bytes at offset 2096852 differ from its "
      "first read";
  const edit_case cases[] = {
      {"edited after its first read, its modification time set back", false, true,
       "changed while the run was going on", archive_state::unchanged, 0},
      {"edited while it is written in place: the journal puts the old data back", true, true,
       during, archive_state::unchanged, 0},
      {"edited while it is written in place, without the journal", true, false, during,
       archive_state::may_differ, 2 * MiB - SHORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto slot = static_cast<std::int32_t>(data.size() + 10);
    bytes original = ten_entries(300 + data.size() + 10, slot);
    workspace w(original);
    w.add("00004.raw", data);
    w.add("00005.raw", pattern(300, 3));
    std::filesystem::path file = w.edits / "00004.raw";

    recording_run_observer observer;
    bool committed = false;
    observer.react = [&](const std::string& event) {
      if (event == "commit") committed = true;
      if (c.during_rewrite || event.rfind("appended 5 ", 0) != 0) return;
      wait_for_a_later_file_time(file);
      auto modified = std::filesystem::last_write_time(file);
      overwrite_file(file, 2 * MiB + 5, edit);
      std::filesystem::last_write_time(file, modified);
    };
    observer.copied = [&] {
      if (!c.during_rewrite || !committed) return;
      committed = false;
      overwrite_file(file, 2 * MiB + 5, edit);
    };
    try {
      run_in(w, observer, c.journal);
      ADD_FAILURE() << "the edited movie was written";
    } catch (const failure& error) {
      EXPECT_EQ(error.file(), name_of(w, "00004.raw"));
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.state(), c.state);
    }
    bytes expected = original;
    std::copy_n(data.begin(), c.written, expected.begin() + 300);
    EXPECT_TRUE(read_file(w.archive) == expected);
  }
}

// A stop request is looked at between every two pieces of data read, and never once the run
// writes inside the archive, and at least once for every copy buffer appended: a stop at any of
// those points undoes everything. With skip_unchanged, the part of a replacement that matched its
// entry is copied to the end once it differs, and a stop while it is copied is not held like a
// failed append: the replacement turns out to be a movie, whose marker comes after that part.
TEST(PatchArchive, StopsWhenAskedAtAnyPointBeforeWritingInPlace) {
  const bytes matched = make_archive(
      {{20, 68, 0}, {30, 88, 1}, {3 * MiB, 256, 2}, {3 * MiB, 256 + 3 * MiB, 3}}, 256 + 6 * MiB);
  bytes late_movie = with_byte_changed(entry_data(matched, 2), 2 * MiB + 7);
  std::copy_n(movie(4, 0).begin(), 4, late_movie.begin() + 2 * MiB + 20);
  struct stop_setup {
    const char* what;
    bytes archive;
    std::map<std::int32_t, bytes> replacements;
    bool skip_unchanged;
  };
  const stop_setup setups[] = {
      {"every replacement placed",
       ten_entries(600),
       {{1, pattern(3 << 20, 1)}, {4, movie(80, 2)}, {5, pattern(300, 3)}},
       false},
      {"unchanged ones skipped",
       matched,
       {{0, entry_data(matched, 0)},
        {1, with_byte_changed(entry_data(matched, 1), 2)},
        {2, late_movie},
        {3, with_byte_changed(entry_data(matched, 3), 2 * MiB + 7)}},
       true},
  };
  for (const stop_setup& setup : setups) {
    SCOPED_TRACE(setup.what);
    workspace w(setup.archive);
    for (const auto& [index, data] : setup.replacements) w.add(raw_name(index), data);

    int asked = 0;
    int asked_before_commit = -1;
    std::uintmax_t length = setup.archive.size();
    std::uintmax_t most_appended = 0;  // between two requests
    recording_run_observer counting;
    counting.react = [&](const std::string& event) {
      if (event == "commit") asked_before_commit = asked;
    };
    run_settings settings{w.archive, w.edits};
    settings.skip_unchanged = setup.skip_unchanged;
    settings.stop_requested = [&] {
      std::uintmax_t now = std::filesystem::file_size(w.archive);
      most_appended = std::max(most_appended, now - std::min(now, length));
      length = now;
      return ++asked, 0;
    };
    patch_archive(settings, counting);
    EXPECT_EQ(asked, asked_before_commit) << "asked after writing in place had begun";
    ASSERT_GT(asked, 5);
    EXPECT_LE(most_appended, std::uintmax_t{MiB} + 512);

    for (int stop_at = 1; stop_at <= asked; ++stop_at) {
      SCOPED_TRACE("stopped at request " + std::to_string(stop_at));
      write_file(w.archive, setup.archive);
      int count = 0;
      settings.stop_requested = [&] { return ++count == stop_at ? 15 : 0; };
      recording_run_observer observer;
      try {
        patch_archive(settings, observer);
        ADD_FAILURE() << "the run went on";
      } catch (const failure& error) {
        EXPECT_EQ(error.stop_signal(), 15);
        EXPECT_EQ(error.what(), std::string("interrupted; nothing was changed"));
        EXPECT_EQ(error.state(), archive_state::unchanged);
      }
      EXPECT_TRUE(read_file(w.archive) == setup.archive);
    }
  }
}

// Memory that runs out is a failure like any other: the run undoes what it can and says whether
// the archive may differ, though memory stays exhausted while it undoes its work.
TEST(PatchArchive, UndoesItsWorkWhenMemoryRunsOut) {
  struct memory_case {
    const char* what;
    bool in_place;  // whether memory runs out once the movie is being written in place
    bool journal;
    archive_state state;
    std::string damage;
  };
  const memory_case cases[] = {
      {"before anything is written in place", false, true, archive_state::unchanged, ""},
      {"once the movie is being written in place: the journal puts the old data back", true, true,
       archive_state::unchanged, ""},
      {"once the movie is being written in place, without the journal", true, false,
       archive_state::may_differ, "entry 4 may hold partly written data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes original = ten_entries(600);
    workspace w(original);
    bytes data = movie(80, 2);
    w.add("00004.raw", data);
    w.add("00005.raw", pattern(300, 3));
    bytes expected = original;
    if (c.state == archive_state::may_differ) {
      std::copy(data.begin(), data.end(), expected.begin() + 300);
    }

    recording_run_observer observer;
    bool committed = false;
    observer.react = [&](const std::string& event) {
      if (event != "commit") return;
      committed = true;
      if (!c.in_place) fail_allocations(true);
    };
    observer.copied = [&] {
      if (committed && c.in_place) fail_allocations(true);
    };
    try {
      run_in(w, observer, c.journal);
      fail_allocations(false);
      ADD_FAILURE() << "the run went on";
    } catch (const failure& error) {
      fail_allocations(false);
      EXPECT_EQ(error.file(), w.archive.string());
      EXPECT_STREQ(error.what(), "out of memory");
      EXPECT_EQ(error.state(), c.state);
      EXPECT_EQ(error.damage(), c.damage);
    } catch (const std::bad_alloc&) {
      fail_allocations(false);
      ADD_FAILURE() << "the shortage escaped the run";
    }
    EXPECT_TRUE(read_file(w.archive) == expected);
  }
}

}  // namespace
}  // namespace arcpatch
