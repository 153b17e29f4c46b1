/*
 * Runs extract_entries on small model archives in a temporary workspace and compares the resulting
 * folder, byte for byte, with what a separate model expects. The recording observer serves two
 * ends: its event list shows what was reported, and its react hook lets a test step in at a chosen
 * moment to throw, plant a file or start a second extraction. Refusals, stops and failures are
 * judged by the failure's fields and by a snapshot of the folder taken beforehand, which the
 * folder must match again apart from what the test itself put there.
 */
#include "extract/extract_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "archive/entry_table.hpp"
#include "common/failure.hpp"
#include "patch_run/patch_archive.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/recording_observers.hpp"
#include "support/workspace.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;
namespace fs = std::filesystem;

// Lets patch_archive run where a test cares about the patched bytes and not about the progress
// reports.
class quiet_run_observer : public run_observer {
 public:
  void recovered(recovery_outcome) override {}
  void archive_opened(const archive_files&) override {}
  void run_started(std::size_t, std::optional<std::int64_t>) override {}
  void replacement_opened(const replacement&, std::int64_t) override {}
  void comparing(const replacement&, std::int64_t) override {}
  void differs(const replacement&) override {}
  void unchanged(const replacement&) override {}
  void movie_entry(const replacement&, const in_place_plan&) override {}
  void appended(const replacement&, const append_plan&) override {}
  void before_commit() override {}
  void rewriting(const replacement&, const in_place_plan&) override {}
  void rewritten(const replacement&, const in_place_plan&) override {}
  void bytes_copied(std::int64_t) override {}
};

// An extraction of `indexes` (every entry when empty) from the workspace's archive into its edits.
extract_settings settings_of(const workspace& w, std::vector<std::int32_t> indexes = {}) {
  extract_settings chosen;
  chosen.archive = w.archive;
  chosen.directory = w.edits;
  chosen.indexes = std::move(indexes);
  return chosen;
}

// Six entries: two that share their data, one of size 0 at the very end, a movie, and one past
// a stretch of unused bytes; records in no particular order of their offsets.
bytes six_entries() {
  // Each record is {size, offset, a third value}. The table takes 4 + 16 * 6 = 100 bytes, so entry
  // 3 at offset 100 is the first data. Entry 4 is the single byte 999 and ends where the empty
  // entry 2 lies, at 1000; entry 5 starts at 2000 and runs to the archive's last byte. Its size,
  // five bytes over 3 MiB, makes the copy take several pieces with a short one last.
  bytes archive = make_archive({{40, 300, 0x10},
                                {40, 300, 0x11},
                                {0, 1000, 0x12},
                                {64, 100, 0x13},
                                {1, 999, 0x14},
                                {(3 << 20) + 5, 2000, 0x15}},
                               2000 + (3 << 20) + 5);
  bytes marker = movie(64, 9, 7);
  // Offset 100 is where entry 3's data begins, so this is what makes that entry the movie.
  std::copy(marker.begin(), marker.end(), archive.begin() + 100);
  archive.resize(archive.size());
  return archive;
}

TEST(ExtractEntries, RoundTripsThroughThePatchRun) {
  struct round_trip_case {
    const char* what;
    bytes archive;
    std::vector<std::int32_t> indexes;
  };
  std::vector<record_spec> largest(MAX_ENTRIES, {1, 0, 0});
  for (std::int32_t i = 0; i < MAX_ENTRIES; ++i) {
    // Sizes cycle through 0, 1 and 2 while each offset is one past the previous, so neighbours
    // overlap. The last entry starts at MAX_ENTRIES - 1 within the data area and has at most 2
    // bytes, which the archive length used below still covers.
    largest[static_cast<std::size_t>(i)] = {i % 3, 4 + 16 * MAX_ENTRIES + i,
                                            0xAB000000u + static_cast<std::uint32_t>(i)};
  }
  // An empty index list asks for every entry. The list {5, 3, 0, 3} must give three files, as a
  // repeated index counts once. The empty table is just its four-byte count of zero.
  const round_trip_case cases[] = {
      {"every entry", six_entries(), {}},
      {"some entries, given out of order and twice", six_entries(), {5, 3, 0, 3}},
      {"an entry of size 0 alone", six_entries(), {2}},
      {"an empty table", byte_values({0, 0, 0, 0}), {}},
      {"the largest table",
       make_archive(largest, 4 + 16 * MAX_ENTRIES + MAX_ENTRIES + 2),
       {0, 1, 2, 40000, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    workspace w(c.archive);
    recording_extract_observer observer;
    extract_entries(settings_of(w, c.indexes), observer);
    file_set expected = expected_extraction(c.archive, c.indexes);
    EXPECT_TRUE(directory_contents(w.edits) == expected) << "the files differ from the model's";
    std::int64_t total = 0;
    // Counted per file, not per stretch of the archive: entries 0 and 1 share 40 bytes that count
    // twice, so all six entries come to 40 + 40 + 0 + 64 + 1 + 3145733 = 3145878 bytes.
    for (const auto& [name, data] : expected) total += static_cast<std::int64_t>(data.size());
    EXPECT_EQ(observer.copied, total);
    EXPECT_TRUE(read_file(w.archive) == c.archive) << "the extraction changed the archive";

    quiet_run_observer patching;
    // From here on the archive is written to, so the check that the extraction left it alone has
    // to come first.
    patch_archive({w.archive, w.edits}, patching);
    EXPECT_TRUE(read_file(w.archive) == expected_patch(c.archive, by_index(expected)))
        << "patching the files back gave other bytes than the model";
  }
}

TEST(ExtractEntries, ReportsEachEntryInIndexOrderAndADryRunWritesNothing) {
  workspace w(six_entries());
  recording_extract_observer dry;
  // Asked for as 4, 2 but reported as 2, 4. The total is 0 + 1 = 1 byte.
  extract_settings settings = settings_of(w, {4, 2});
  settings.dry_run = true;
  extract_entries(settings, dry);
  EXPECT_TRUE(directory_contents(w.edits).empty());
  const std::vector<std::string> events = {"started 2 entries, 1 bytes",
                                           "extracting 2 from 1000, 0 bytes", "extracted 2",
                                           "extracting 4 from 999, 1 bytes", "extracted 4"};
  EXPECT_EQ(dry.events, events);

  recording_extract_observer real;
  // Runs without force in the same folder, which works only because the dry run left no 00002.raw
  // or 00004.raw behind. Its events must equal the dry run's, so a dry run is a faithful preview.
  extract_entries(settings_of(w, {4, 2}), real);
  EXPECT_EQ(real.events, events);
  EXPECT_TRUE(directory_contents(w.edits) == expected_extraction(six_entries(), {2, 4}));
}

struct refusal_case {
  const char* what;
  bytes archive;
  std::vector<std::int32_t> indexes;
  std::function<void(const fs::path&)> prepare;  // in the output folder
  bool force;
  std::string file;  // the file the message names, under the workspace
  std::string message;
  // Set for an index the archive does not have, where the request is at fault; a bad record or a
  // file in the way is not a bad request.
  bool bad_request = false;
};

TEST(ExtractEntries, RefusesBeforeWritingAndLeavesTheFolderAsItWas) {
  // Five records put the start of the data area at 4 + 16 * 5 = 84. Only entry 0 is sound: entry 1
  // lies inside the table, entry 2 has size -1, entry 3 has offset -4, and entry 4 would end at 90
  // + 50 = 140 in an archive of 120 bytes.
  bytes bad = make_archive({{8, 84, 1}, {8, 20, 2}, {-1, 90, 3}, {8, -4, 4}, {50, 90, 5}}, 120);
  auto put = [](const char* name, bytes content) {
    // Captures by value, since the returned function is called long after put's own parameters are
    // gone.
    return [=](const fs::path& out) { write_file(out / name, content); };
  };
  auto nothing = [](const fs::path&) {};
  const refusal_case cases[] = {
      {"an index past the count",
       six_entries(),
       {1, 6},
       nothing,
       false,
       "game.arc",
       "there is no entry 6: the archive has 6 entries",
       true},
      {"a negative index",
       six_entries(),
       {-1, 2},
       nothing,
       false,
       "game.arc",
       "there is no entry -1: the archive has 6 entries",
       true},
      {"a record before the data area",
       bad,
       {0, 1},
       nothing,
       false,
       "game.arc",
       "entry 1's offset 20 lies before the data area, which starts at 84"},
      {"a negative size", bad, {2}, nothing, false, "game.arc", "entry 2 has a negative size, -1"},
      {"a negative offset",
       bad,
       {3},
       nothing,
       false,
       "game.arc",
       "entry 3 has a negative offset, -4"},
      {"every entry asked for: the first bad one is named",
       bad,
       {},
       nothing,
       false,
       "game.arc",
       "entry 1's offset 20 lies before the data area, which starts at 84"},
      {"data past the end",
       bad,
       {4},
       nothing,
       false,
       "game.arc",
       "entry 4's 50 bytes at offset 90 run past the archive's end at 120"},
      {"a file that exists, after one that does not",
       six_entries(),
       {0, 3},
       put("00003.raw", pattern(5, 1)),
       false,
       "edits/00003.raw",
       "exists already (--force replaces it)"},
      {"an empty file that exists",
       six_entries(),
       {},
       put("00005.raw", {}),
       false,
       "edits/00005.raw",
       "exists already (--force replaces it)"},
      {"a directory where a file would go, even with force",
       six_entries(),
       {},
       [](const fs::path& out) { fs::create_directory(out / "00001.raw"); },
       true,
       "edits/00001.raw",
       "is a directory, which is never replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    workspace w(c.archive);
    // An unrelated file, so that the comparison with the snapshot also notices a run that touches
    // what is not its own.
    write_file(w.edits / "notes.txt", pattern(3, 3));
    c.prepare(w.edits);
    file_set before = directory_contents(w.edits);
    // Both runs use the same folder and must be refused alike; the real run meets the state that
    // the dry run left.
    for (bool dry_run : {true, false}) {
      SCOPED_TRACE(dry_run ? "dry run" : "real run");
      extract_settings settings = settings_of(w, c.indexes);
      settings.force = c.force;
      settings.dry_run = dry_run;
      recording_extract_observer observer;
      try {
        extract_entries(settings, observer);
        ADD_FAILURE() << "not refused";
      } catch (const failure& error) {
        EXPECT_EQ(error.file(), (w.dir.path() / fs::path(c.file).make_preferred()).string());
        EXPECT_EQ(error.what(), c.message);
        EXPECT_EQ(error.is_bad_request(), c.bad_request);
        EXPECT_EQ(error.state(), archive_state::unchanged);
      }
      // No event at all, not even the start: every check comes before the first report, also where
      // a sound entry precedes the bad one, as in {0, 1}.
      EXPECT_TRUE(observer.events.empty()) << "refused only after it had begun";
      EXPECT_TRUE(directory_contents(w.edits) == before);
    }
  }
}

TEST(ExtractEntries, ForceReplacesWhatExists) {
  workspace w(six_entries());
  // Longer than entry 3's 64 bytes, so a file overwritten in place without being cut short would
  // show its old tail.
  write_file(w.edits / "00003.raw", pattern(500, 1));
  file_set expected = expected_extraction(six_entries());
  // Wine cannot make a symbolic link for a Windows program.
#ifndef _WIN32
  fs::create_symlink("elsewhere.bin", w.edits / "00004.raw");
  // The link's target keeps its own five bytes in the expected files; writing through the link
  // would change them.
  write_file(w.edits / "elsewhere.bin", pattern(5, 2));
  expected["elsewhere.bin"] = pattern(5, 2);
#endif
  extract_settings settings = settings_of(w);
  settings.force = true;
  recording_extract_observer observer;
  extract_entries(settings, observer);
  EXPECT_TRUE(directory_contents(w.edits) == expected) << "a link must be replaced, not followed";
}

// A stop request is looked at before each entry and between every two pieces of one, up to the
// moment the files are made final; a stop at any of those points leaves the folder as it was.
TEST(ExtractEntries, StopsWhenAskedAtAnyPointAndTakesItsFilesAway) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "replacing" : "new files");
    workspace w(six_entries());
    write_file(w.edits / "00000.raw", pattern(9, 9));
    file_set before = directory_contents(w.edits);
    int asked = 0;
    int asked_before_commit = -1;
    extract_settings settings = settings_of(w, {0, 1, 2, 3, 4, 5});
    settings.force = true;
    // Counts the question and answers 0, which means go on. This first run only learns how often
    // the question is asked, so that the loop below can stop at each of those points.
    settings.stop_requested = [&] { return ++asked, 0; };
    recording_extract_observer counting;
    counting.react = [&](const std::string& event) {
      if (event == "commit") asked_before_commit = asked;
    };
    temp_dir probe;
    // The counting run succeeds and writes its files, so it gets a folder of its own and leaves
    // the snapshot of the workspace valid.
    settings.directory = probe.path();
    extract_entries(settings, counting);
    EXPECT_EQ(asked, asked_before_commit) << "asked after the files were being made final";
    // Before each of six entries, between the pieces of the 3 MiB one, and once at the end.
    ASSERT_EQ(asked, 6 + 3 + 1);

    settings.directory = w.edits;
    settings.indexes = force ? std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}
                             : std::vector<std::int32_t>{1, 2, 3, 4, 5};
    settings.force = force;
    // Without force, entry 0 is left out because 00000.raw exists, and with it goes one question:
    // 5 + 3 + 1 = 9 instead of 10.
    int requests = force ? asked : asked - 1;
    for (int stop_at = 1; stop_at <= requests; ++stop_at) {
      SCOPED_TRACE("stopped at request " + std::to_string(stop_at));
      int count = 0;
      // Answers 2 at the chosen question alone. A nonzero answer stops the run and comes back as
      // the failure's stop_signal.
      settings.stop_requested = [&] { return ++count == stop_at ? 2 : 0; };
      recording_extract_observer observer;
      try {
        extract_entries(settings, observer);
        ADD_FAILURE() << "not stopped";
      } catch (const failure& error) {
        EXPECT_EQ(error.stop_signal(), 2);
        EXPECT_EQ(error.state(), archive_state::unchanged);
      }
      // Also what the next round relies on: without force, a file left by this one would have that
      // round refused before it asked anything.
      EXPECT_TRUE(directory_contents(w.edits) == before);
    }
  }
}

// Whatever stops the extraction once files are written takes them away again; a file that
// appears under a name meanwhile is never replaced, and what --force has replaced is said.
TEST(ExtractEntries, FailsMidwayAndTakesAwayWhatItWrote) {
  struct midway_case {
    const char* what;
    bool force;
    std::string when;
    std::function<void(const fs::path&)> interfere;
    std::string file;
    std::string message;
    archive_state state;
    std::string damage;
  };
  // The first case plants its file after the checks have passed and entry 0 is written, so the
  // clash shows up only when entry 2 is put in place. The others throw from inside the observer,
  // and that failure must come out of extract_entries with its own file and message.
  const midway_case cases[] = {
      {"a file appears under a name about to be written", false, "extracting 2 from 1000, 0 bytes",
       [](const fs::path& out) { write_file(out / "00002.raw", pattern(4, 4)); }, "edits/00002.raw",
       "cannot put in place: File exists", archive_state::unchanged, ""},
      {"the caller cannot go on", false, "commit",
       [](const fs::path&) { throw failure("standard output", "cannot write: Broken pipe"); },
       "standard output", "cannot write: Broken pipe", archive_state::unchanged, ""},
      {"the caller cannot go on, replacing", true, "commit",
       [](const fs::path&) { throw failure("standard output", "cannot write: Broken pipe"); },
       "standard output", "cannot write: Broken pipe", archive_state::unchanged, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    workspace w(six_entries());
    write_file(w.edits / "00001.raw", pattern(7, 7));
    extract_settings settings = settings_of(w, {0, 1, 2, 3, 4, 5});
    // 00001.raw exists, and without force asking for entry 1 would be refused at the outset,
    // before the moment under test.
    if (!c.force) settings.indexes = {0, 2, 3, 4, 5};
    settings.force = c.force;
    recording_extract_observer observer;
    observer.react = [&](const std::string& event) {
      if (event == c.when) c.interfere(w.edits);
    };
    file_set before = directory_contents(w.edits);
    try {
      extract_entries(settings, observer);
      ADD_FAILURE() << "went on";
    } catch (const failure& error) {
      EXPECT_EQ(error.file(), c.file == "standard output"
                                  ? c.file
                                  : (w.dir.path() / fs::path(c.file).make_preferred()).string());
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.state(), c.state);
      EXPECT_EQ(error.damage(), c.damage);
    }
    file_set after = directory_contents(w.edits);
    // Drops the six characters of "edits/", so a planted file, which rightly stays, is left out of
    // the comparison. For "standard output" the rest is "rd output", which names no file, and
    // nothing is erased.
    after.erase(c.file.substr(6));
    before.erase(c.file.substr(6));
    EXPECT_TRUE(after == before) << "files of the run were left";
  }
}

// What appears under a name that --force replaces while the files are written: once one file is
// in place, the next one fails, and the first one's name goes back to the file it replaced.
TEST(ExtractEntries, FailsWhileReplacingAndPutsEveryReplacedFileBack) {
  struct replacing_case {
    const char* what;
    std::function<void(const workspace&)> interfere;  // once every file is written
    std::string message;
  };
  auto swap_for = [](const std::function<void(const workspace&, const fs::path&)>& put) {
    // Copies put, because the reference may be to a temporary that is gone when the case runs.
    return [put](const workspace& w) {
      // The name has to be free first: neither a directory nor a hard link can be created over an
      // existing file.
      fs::remove(w.edits / "00004.raw");
      put(w, w.edits / "00004.raw");
    };
  };
  const replacing_case cases[] = {
      {"a directory", swap_for([](const workspace&, const fs::path& name) {
         fs::create_directory(name);
         write_file(name / "inside.txt", pattern(2, 2));
       }),
       "cannot put in place: Is a directory"},
      {"a link to the archive", swap_for([](const workspace& w, const fs::path& name) {
         // A hard link is the same file under another path, so comparing paths would not reveal
         // it; replacing must look at the file's identity.
         fs::create_hard_link(w.archive, name);
       }),
       "is the archive itself, which an extraction never replaces"},
      {"a link to the archive's journal", swap_for([](const workspace& w, const fs::path& name) {
         fs::create_hard_link(w.dir / "game.arc.arcpatch-journal", name);
       }),
       "is the archive's journal, which an extraction never replaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    workspace w(six_entries());
    // An idle journal, as a patch run leaves it.
    write_file(w.dir / "game.arc.arcpatch-journal", {});
    // Entry 1 comes before entry 4, so this file has already been replaced when 00004.raw fails,
    // and its old content has to come back.
    write_file(w.edits / "00001.raw", pattern(7, 7));
    write_file(w.edits / "00004.raw", pattern(8, 8));
    write_file(w.edits / "notes.txt", pattern(9, 9));
    extract_settings settings = settings_of(w);
    settings.force = true;
    // As before the run, with what came under the name in place of 00004.raw.
    file_set expected = directory_contents(w.edits);
    expected.erase("00004.raw");
    recording_extract_observer observer;
    // At "commit" the new files are written but not yet in place. What is planted now has passed
    // the earlier checks, and is added to the expected files because the run must leave it there.
    observer.react = [&](const std::string& event) {
      if (event != "commit") return;
      c.interfere(w);
      fs::path put = w.edits / "00004.raw";
      if (fs::is_directory(put)) {
        // A directory is listed by its name with a slash and no content, and the file inside it is
        // not listed.
        expected["00004.raw/"] = {};
      } else {
        expected["00004.raw"] = read_file(put);
      }
    };
    try {
      extract_entries(settings, observer);
      ADD_FAILURE() << "went on";
    } catch (const failure& error) {
      EXPECT_EQ(error.file(), (w.edits / "00004.raw").string());
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.state(), archive_state::unchanged) << error.damage();
    }
    EXPECT_TRUE(directory_contents(w.edits) == expected) << "the folder is not as it was";
    EXPECT_TRUE(read_file(w.archive) == six_entries());
    EXPECT_TRUE(read_file(w.dir / "game.arc.arcpatch-journal").empty());
  }
}

// What killed runs left, a lock file with its temporary files and a temporary file of a run
// without one, goes with the next extraction that writes; names that only look like them stay.
TEST(ExtractEntries, RemovesWhatKilledExtractionsLeft) {
  workspace w(six_entries());
  // Near misses, one rule broken in each: no hexadecimal digits, capital ones, a second part of 4
  // digits instead of 16, no leading dot, and an ending after .lock.
  const file_set kept = {{".arcpatch-notes.tmp", pattern(3, 1)},
                         {".arcpatch-0123456789ABCDEF.tmp", pattern(3, 2)},
                         {".arcpatch-0123456789abcdef-0123.tmp", pattern(3, 3)},
                         {"arcpatch-0123456789abcdef.tmp", pattern(3, 4)},
                         {".arcpatch-0123456789abcdef.lock.raw", pattern(3, 5)}};
  for (const auto& [name, data] : kept) write_file(w.edits / name, data);
  for (const char* left :
       {".arcpatch-0123456789abcdef.lock", ".arcpatch-0123456789abcdef-fedcba9876543210.tmp",
        ".arcpatch-0123456789abcdef-0000000000000000.tmp", ".arcpatch-ffffffffffffffff.tmp"}) {
    write_file(w.edits / left, pattern(4, 6));
  }
  const file_set before = directory_contents(w.edits);

  // Removing leftovers is a change to the folder too, so a dry run must not do it.
  extract_settings settings = settings_of(w, {3});
  settings.dry_run = true;
  recording_extract_observer dry;
  extract_entries(settings, dry);
  EXPECT_TRUE(directory_contents(w.edits) == before) << "a dry run changed the folder";

  recording_extract_observer real;
  extract_entries(settings_of(w, {3}), real);
  file_set expected = kept;
  expected["00003.raw"] = expected_extraction(six_entries(), {3}).at("00003.raw");
  EXPECT_TRUE(directory_contents(w.edits) == expected) << "leftovers stayed or other files went";

  // Nor is the archive ever removed, named like a temporary file or not.
  const fs::path named_like_one = w.edits / ".arcpatch-1111111111111111.tmp";
  fs::rename(w.archive, named_like_one);
  // A fresh request for another entry: 00003.raw now exists and would be refused without force.
  // The archive's path is set anew because the workspace still holds the one from before the
  // rename.
  settings = settings_of(w, {4});
  settings.archive = named_like_one;
  extract_entries(settings, real);
  EXPECT_TRUE(read_file(named_like_one) == six_entries()) << "the archive went";
}

// An extraction that runs while another one is writing into the same folder leaves the other's
// files alone, and the other one ends as if it had been alone.
TEST(ExtractEntries, LeavesTheFilesOfALiveExtractionAlone) {
  workspace w(six_entries());
  write_file(w.edits / "00000.raw", pattern(9, 9));
  write_file(w.edits / "00001.raw", pattern(8, 8));
  extract_settings first = settings_of(w, {0, 1, 2});
  first.force = true;
  std::vector<std::string> held;
  std::vector<std::string> after_second;
  recording_extract_observer observer;
  observer.react = [&](const std::string& event) {
    // By now the new contents of entries 0 and 1 are waiting, as files of those names exist, and
    // the first run still holds its lock.
    if (event != "extracted 1") return;
    held = run_files_in(w.edits);
    recording_extract_observer other;
    // Runs to its end inside the first run's callback, in the same process, so the lock has to
    // mark the first run as alive even there. Entry 3 is not among the first run's entries, so the
    // two do not compete for a name.
    extract_entries(settings_of(w, {3}), other);
    after_second = run_files_in(w.edits);
  };
  extract_entries(first, observer);
  // The lock file and the two files that wait to replace others.
  EXPECT_EQ(held.size(), 3u);
  EXPECT_EQ(after_second, held) << "a live extraction's files were removed";
  // The first run went on after the second had finished: 0 and 1 are replaced, 2 is new, 3 comes
  // from the second run, and no lock or temporary file remains.
  EXPECT_TRUE(directory_contents(w.edits) == expected_extraction(six_entries(), {0, 1, 2, 3}));
}

}  // namespace
}  // namespace arcpatch
