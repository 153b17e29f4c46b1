#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "powercut/power_cut.hpp"
#include "powercut/run_sequence.hpp"
#include "support/archive_model.hpp"

namespace arcpatch::testing {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = KiB * KiB;

command arcpatch(std::vector<std::string> arguments) { return {ARCPATCH_BINARY, arguments}; }

command sample_writer(std::vector<std::string> arguments) {
  return {ARCPATCH_SAMPLE_WRITER, arguments};
}

// What the run started from, or what it made; and once it had finished, what it made.
crash_check old_or_new(const recording& run, const std::string& target,
                       std::optional<command> follow_up) {
  crash_check check;
  check.target = target;
  check.follow_up = std::move(follow_up);
  check.acceptable = {{"old", run.before.contents(target).value()},
                      {"new", run.after.contents(target).value()}};
  check.finished_as = 1;
  return check;
}

struct patch_case {
  std::string name;
  std::string what;
  bytes archive;
  std::map<std::int32_t, bytes> replacements;
  bool skip_unchanged = false;

  // What the run puts in.
  std::map<std::int32_t, bytes> placed() const {
    return skip_unchanged ? changed_only(archive, replacements) : replacements;
  }
};

patch_case appends_only() {
  return {"AppendsOnly",
          "appends only",
          make_archive({{8, 200, 1}, {8, 208, 2}, {8, 216, 3}, {8, 224, 4}, {8, 232, 5}},
                       20 * KiB + 37),
          {{0, pattern(1, 1)},
           {1, pattern(300, 2)},
           {2, {}},
           {3, pattern(70 * KiB + 3, 3)},
           {4, pattern(513, 4)}}};
}

// More than one copy buffer of movie data, so that the rewrite takes two writes.
patch_case a_movie() {
  return {
      "AMovie",
      "a movie rewritten in place",
      make_archive({{8, 200, 1}, {static_cast<std::int32_t>(MiB + 8 * KiB), 4096, 2}, {8, 208, 3}},
                   MiB + 64 * KiB + 11),
      {{1, movie(MiB + 3000, 4, 100)}}};
}

// A movie whose slot starts half a sector into the archive, as the 256-byte alignment of the data
// allows, and takes two writes: each write must end on a sector of the archive, where the
// journal's blocks are cut.
patch_case a_movie_off_the_sectors() {
  constexpr std::int32_t AT = 4096 + 256;
  return {
      "AMovieOffTheSectors",
      "a movie rewritten in place from half a sector in",
      make_archive({{8, 200, 1}, {static_cast<std::int32_t>(MiB + 8 * KiB), AT, 2}, {8, 208, 3}},
                   AT + MiB + 64 * KiB + 11),
      {{1, movie(MiB + 3000, 5, 100)}}};
}

// A table of 24,000 bytes across seven pages, with changed records on each page and a movie among
// them.
patch_case a_large_table() {
  constexpr std::int32_t ENTRIES = 2000;
  constexpr std::int32_t MOVIE = 1000;
  constexpr std::int32_t DATA = 32768;  // past the table's 4 + 16 * 2000 bytes
  std::vector<record_spec> records;
  for (std::int32_t i = 0; i < ENTRIES; ++i) records.push_back({16, DATA + 16 * i, 0x100u + i});
  constexpr std::int32_t SLOT = DATA + 16 * ENTRIES;
  records[MOVIE] = {static_cast<std::int32_t>(48 * KiB), SLOT, 0x5A};
  patch_case c{"ALargeTable",
               "a table of 2,000 entries, 60 of them replaced, one a movie",
               make_archive(records, SLOT + 48 * KiB + 77),
               {}};
  for (std::int32_t i = 7; i < ENTRIES; i += 34) {
    c.replacements[i] =
        pattern(1 + static_cast<std::size_t>(i * 37 % 3000), static_cast<unsigned>(i));
  }
  c.replacements[MOVIE] = movie(40 * KiB + 5, 9, 1000);
  return c;
}

bytes with_byte_changed(bytes data, std::size_t at) {
  data.at(at) ^= std::byte{0x7F};
  return data;
}

// Five entries, entry 2 holding more than one copy buffer of movie data.
constexpr std::int32_t SLOT = MiB + 8 * KiB;

bytes five_with_a_movie() {
  bytes archive =
      make_archive({{8, 200, 1}, {300, 256, 2}, {SLOT, 4096, 3}, {8, 600, 4}, {513, 700, 5}},
                   4096 + SLOT + 64 * KiB + 37);
  bytes slot = movie(SLOT, 6, 100);
  std::copy(slot.begin(), slot.end(), archive.begin() + 4096);
  return archive;
}

// The journal is begun only at the first append, after a replacement left alone.
patch_case unchanged_ones_skipped() {
  bytes archive = five_with_a_movie();
  return {"SkipUnchanged",
          "--skip-unchanged, some unchanged and some appended",
          archive,
          {{0, entry_data(archive, 0)},
           {1, with_byte_changed(entry_data(archive, 1), 150)},
           {2, entry_data(archive, 2)},
           {3, entry_data(archive, 3)},
           {4, pattern(600, 7)}},
          true};
}

// Nothing is appended: the journal is begun only before the movie is written in place, in two
// writes. Its marker lies before its first difference, in the first copy buffer; it differs in
// two sectors of the second.
patch_case unchanged_ones_skipped_and_a_movie() {
  bytes archive = five_with_a_movie();
  return {"SkipUnchangedMovie",
          "--skip-unchanged, the rest unchanged and a movie rewritten",
          archive,
          {{0, entry_data(archive, 0)},
           {2, with_byte_changed(with_byte_changed(entry_data(archive, 2), MiB + 50), MiB + 6000)},
           {3, entry_data(archive, 3)}},
          true};
}

// Two movies whose slots overlap where they agree, each of more than a copy buffer and shorter
// than its slot: the journal holds two ranges over the shared bytes.
patch_case two_movies_sharing_bytes() {
  constexpr std::int32_t FIRST = 4096;
  constexpr std::int32_t SECOND = FIRST + SLOT - static_cast<std::int32_t>(MiB / 2);
  bytes archive = make_archive({{8, 200, 1}, {SLOT, FIRST, 2}, {SLOT, SECOND, 3}, {8, 208, 4}},
                               SECOND + SLOT + 37);
  bytes both = movie(SECOND + SLOT - FIRST, 8, MiB);
  auto part = [&](std::int32_t offset, std::int32_t size) {
    return bytes(both.begin() + (offset - FIRST), both.begin() + (offset - FIRST + size));
  };
  return {"TwoMoviesSharingBytes",
          "two movies whose slots overlap, agreeing there",
          archive,
          {{0, pattern(300, 9)}, {1, part(FIRST, SLOT - 10)}, {2, part(SECOND, SLOT - 20)}}};
}

// A duplicate record of a movie: the round trip with --skip-unchanged puts back both copies of
// the movie, over the same bytes, and appends the one edited text.
patch_case a_duplicate_movie_skipping_unchanged() {
  bytes archive =
      make_archive({{8, 200, 1}, {300, 256, 2}, {SLOT, 4096, 3}, {8, 600, 4}, {SLOT, 4096, 5}},
                   4096 + SLOT + 64 * KiB + 37);
  bytes slot = movie(SLOT, 6, 100);
  std::copy(slot.begin(), slot.end(), archive.begin() + 4096);
  return {"DuplicateMovie",
          "--skip-unchanged, a text edited and a duplicate movie entry put back",
          archive,
          {{0, entry_data(archive, 0)},
           {1, with_byte_changed(entry_data(archive, 1), 150)},
           {2, entry_data(archive, 2)},
           {3, entry_data(archive, 3)},
           {4, entry_data(archive, 4)}},
          true};
}

void PrintTo(const patch_case& c, std::ostream* out) { *out << c.what; }

class ArcpatchRun : public ::testing::TestWithParam<patch_case> {};

// A power cut at any moment of a run, and arcpatch run again with nothing to put in, must leave
// the old archive or the new one; and the new one once the run had finished.
TEST_P(ArcpatchRun, LeavesTheOldOrTheNewArchive) {
  const patch_case& c = GetParam();
  prepared_folder folder{{{"game.arc", c.archive}}, {}};
  for (const auto& [index, data] : c.replacements) folder.edits[raw_name(index)] = data;
  std::vector<std::string> arguments{"-C", "../edits", "game.arc"};
  if (c.skip_unchanged) arguments.push_back("--skip-unchanged");
  recording run = record_run(folder, arcpatch(arguments));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  ASSERT_TRUE(run.after.contents("game.arc") == expected_patch(c.archive, c.placed()));

  crash_check check = old_or_new(run, "game.arc", arcpatch({"-C", "../empty", "game.arc"}));
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, %s: %s\n", c.what.c_str(), report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

INSTANTIATE_TEST_SUITE_P(PowerCut, ArcpatchRun,
                         ::testing::Values(appends_only(), a_movie(), a_movie_off_the_sectors(),
                                           a_large_table(), unchanged_ones_skipped(),
                                           unchanged_ones_skipped_and_a_movie(),
                                           two_movies_sharing_bytes(),
                                           a_duplicate_movie_skipping_unchanged()),
                         [](const auto& info) { return info.param.name; });

// An apply is one patch run on the new data it decoded into a folder beside the archive: a power
// cut at any moment of it leaves the old archive or the new one, whatever the folder holds then.
TEST(PowerCut, AnApplyLeavesTheOldOrTheNewArchive) {
  bytes archive = five_with_a_movie();
  std::map<std::int32_t, bytes> edits = {{1, pattern(400, 3)},
                                         {2, with_byte_changed(entry_data(archive, 2), MiB + 50)},
                                         {4, pattern(600, 7)}};
  // Made outside the recording: writing a patch is no change to the archive.
  temp_dir making;
  write_file(making / "game.arc", archive);
  std::filesystem::create_directory(making / "edits");
  for (const auto& [index, data] : edits) write_file(making / "edits" / raw_name(index), data);
  temp_dir capture;
  process_result made =
      run_process(arcpatch({"--make-patch", "fix.apf", "-C", "edits", "game.arc"}), making.path(),
                  {}, capture.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;

  prepared_folder folder{{{"game.arc", archive}, {"fix.apf", read_file(making / "fix.apf")}}, {}};
  recording run = record_run(folder, arcpatch({"--apply", "fix.apf", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  ASSERT_TRUE(run.after.contents("game.arc") == expected_patch(archive, edits));

  crash_check check = old_or_new(run, "game.arc", arcpatch({"-C", "../empty", "game.arc"}));
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, an apply: %s\n", report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

// A patch that leaves a movie's overwritten data out: its apply keeps those bytes beside the
// archive, on the disk with their name before the movie is written. The archive has been patched
// before, so its journal is in place and flushes no folder for the apply. After a power cut at any
// moment of the apply, a revert gives back the archive as it was: the apply was taken back by
// recovery (and the revert finds nothing to take back), or it stood with its kept file whole.
TEST(PowerCut, AnApplyKeepsTheOverwrittenBytesBeforeItWritesThem) {
  bytes archive = five_with_a_movie();
  const bytes text = pattern(400, 3);
  temp_dir making;
  write_file(making / "game.arc", archive);
  std::filesystem::create_directory(making / "texts");
  write_file(making / "texts" / raw_name(1), text);
  std::filesystem::create_directory(making / "edits");
  write_file(making / "edits" / raw_name(2), with_byte_changed(entry_data(archive, 2), MiB + 50));
  temp_dir capture;
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"--no-journal", "-C", "texts", "game.arc"},
        std::vector<std::string>{"--make-patch", "fix.apf", "-C", "edits", "game.arc"}}) {
    process_result made = run_process(arcpatch(step), making.path(), {}, capture.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }

  prepared_folder folder{{{"game.arc", archive}, {"fix.apf", read_file(making / "fix.apf")}},
                         {{raw_name(1), text}}};
  recording texts = record_run(folder, arcpatch({"-C", "../edits", "game.arc"}));
  ASSERT_EQ(texts.result.exit_status, 0) << texts.result.err;
  ASSERT_TRUE(texts.after.contents("game.arc") == read_file(making / "game.arc"));
  recording run =
      continue_run(texts, texts.calls.size(), arcpatch({"--apply", "fix.apf", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;

  crash_check check;
  check.target = "game.arc";
  check.follow_up = arcpatch({"--revert", "fix.apf", "game.arc"});
  check.acceptable = {{"as before the apply", read_file(making / "game.arc")}};
  check.exit_statuses = {0, 1};
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, an apply that keeps old bytes: %s\n", report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

// The revert of such a patch takes the kept bytes away only once it is on the disk: after a power
// cut at any moment of it, a second revert gives the archive as it was before the apply, from the
// kept file where the first one was taken back, or finding nothing to take back.
TEST(PowerCut, ARevertRemovesTheKeptBytesOnlyOnceItStands) {
  bytes archive = five_with_a_movie();
  temp_dir making;
  write_file(making / "game.arc", archive);
  std::filesystem::create_directory(making / "edits");
  write_file(making / "edits" / raw_name(2), with_byte_changed(entry_data(archive, 2), MiB + 50));
  temp_dir capture;
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"--make-patch", "fix.apf", "-C", "edits", "game.arc"},
        std::vector<std::string>{"--apply", "fix.apf", "game.arc"}}) {
    process_result made = run_process(arcpatch(step), making.path(), {}, capture.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }
  prepared_folder folder;
  for (const auto& item : std::filesystem::directory_iterator(making.path())) {
    if (item.is_regular_file()) folder.files[item.path().filename().string()] = read_file(item);
  }
  ASSERT_EQ(folder.files.size(), 4u) << "the archive, its journal, the patch and the kept file";
  recording run = record_run(folder, arcpatch({"--revert", "fix.apf", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  ASSERT_TRUE(run.after.contents("game.arc") == archive);

  crash_check check;
  check.target = "game.arc";
  check.follow_up = arcpatch({"--revert", "fix.apf", "game.arc"});
  check.acceptable = {{"as before the apply", archive}};
  check.exit_statuses = {0, 1};
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, a revert from kept bytes: %s\n", report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

// The first run on an archive makes its journal. Refused once it has appended (a movie longer
// than its slot comes after an appended entry), it cuts the archive back and takes the journal
// away again, so that the folder holds what it held. A power cut at any point, and after it, must
// leave the old archive: never the refused run's appends without the journal that cuts them off.
TEST(PowerCut, ARefusedFirstRunLeavesTheOldArchiveAndNoJournal) {
  bytes archive = five_with_a_movie();
  prepared_folder folder{{{"game.arc", archive}},
                         {{raw_name(0), pattern(3000, 5)}, {raw_name(2), movie(SLOT + 1, 6, 10)}}};
  recording run = record_run(folder, arcpatch({"-C", "../edits", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 1) << run.result.err;
  ASSERT_TRUE(run.after.contents() == folder_state::from({{"game.arc", archive}}).contents());

  crash_check check;
  check.target = "game.arc";
  check.follow_up = arcpatch({"-C", "../empty", "game.arc"});
  check.acceptable = {{"old", archive}};
  check.finished_as = 0;
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, a refused first run: %s\n", report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

// A crash state of the run that recovery has real work to do in: the journal holds old bytes and
// the archive is neither old nor new. It is laid out as a folder to record recovery in.
// Where a run was cut off: while it appended, or while it wrote in place.
enum class cut_phase { appending, in_place };

prepared_folder torn_state_of(const recording& run, const crash_check& check, cut_phase phase) {
  // Cut off in place: the last such state, with the most of the run's writes for recovery to
  // undo. Cut off appending: the first, before the run's old bytes are in its journal.
  const bytes& old = check.acceptable[0].contents;
  std::optional<prepared_folder> torn;
  for (const crash_state& state : crash_states_of(run, check)) {
    if (state.kind != cut_kind::everything) continue;
    folder_state folder = state.build(run);
    std::optional<bytes> archive = folder.contents("game.arc");
    if (!archive || !folder.contents("game.arc.arcpatch-journal")) continue;
    if (same_bytes(*archive, old) || same_bytes(*archive, check.acceptable[1].contents)) continue;
    bool fits = phase == cut_phase::in_place
                    ? archive->size() == check.acceptable[1].contents.size()
                    : archive->size() > old.size() && common_prefix(*archive, old) == old.size();
    if (!fits) continue;
    torn = {folder.contents(), {}};
    if (phase == cut_phase::appending) break;
  }
  if (!torn) throw std::runtime_error("no crash state leaves the archive torn");
  return *torn;
}

// Recovery of a run cut off in `phase`, itself cut off at every point: the next run must still
// give back the old archive.
void check_recovery_cut_off(const patch_case& c, cut_phase phase) {
  SCOPED_TRACE("recovery of " + c.what);
  prepared_folder folder{{{"game.arc", c.archive}}, {}};
  for (const auto& [index, data] : c.replacements) folder.edits[raw_name(index)] = data;
  recording run = record_run(folder, arcpatch({"-C", "../edits", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  command follow_up = arcpatch({"-C", "../empty", "game.arc"});
  crash_check first = old_or_new(run, "game.arc", follow_up);
  // Recorded with the edits folder beside it, empty: nothing to put in, only to recover.
  recording recovery =
      record_run(torn_state_of(run, first, phase), arcpatch({"-C", "../edits", "game.arc"}));
  ASSERT_EQ(recovery.result.exit_status, 0) << recovery.result.err;
  ASSERT_EQ(recovery.result.err, "arcpatch: game.arc: undid an interrupted run\n");
  crash_check check;
  check.target = "game.arc";
  check.follow_up = follow_up;
  check.acceptable = {{"old", c.archive}};
  check.finished_as = 0;
  power_cut_report report = check_power_cuts(recovery, check);
  std::printf("power cut, recovery of %s: %s\n", c.what.c_str(), report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

// Recovery and undo are cut off in turn, at every point: the next run must complete what they
// began, so that the archive is still exactly one of the two, and the one they were making once
// they had finished.
TEST(PowerCut, RecoveryAndUndoCutOffAreCompletedByTheNextRun) {
  patch_case c = a_large_table();
  prepared_folder folder{{{"game.arc", c.archive}}, {}};
  for (const auto& [index, data] : c.replacements) folder.edits[raw_name(index)] = data;
  recording run = record_run(folder, arcpatch({"-C", "../edits", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  const bytes patched = run.after.contents("game.arc").value();
  command follow_up = arcpatch({"-C", "../empty", "game.arc"});

  check_recovery_cut_off(c, cut_phase::in_place);
  // Old bytes put back in pieces that end on the archive's sectors, as its blocks are cut.
  check_recovery_cut_off(a_movie_off_the_sectors(), cut_phase::in_place);
  check_recovery_cut_off(appends_only(), cut_phase::appending);
  {
    SCOPED_TRACE("undo");
    recording undo =
        record_run({run.after.contents(), {}, run.left_changed}, arcpatch({"--undo", "game.arc"}));
    ASSERT_EQ(undo.result.exit_status, 0) << undo.result.err;
    ASSERT_TRUE(undo.after.contents("game.arc").value() == c.archive);
    crash_check check;
    check.target = "game.arc";
    check.follow_up = follow_up;
    check.acceptable = {{"patched", patched}, {"undone", c.archive}};
    check.finished_as = 1;
    power_cut_report report = check_power_cuts(undo, check);
    std::printf("power cut, undo of the large table case: %s\n", report.summary(check).c_str());
    EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
  }
}

struct writer_case {
  const char* what;
  std::vector<std::string> arguments;
  bool leaves_neither;    // some crash state is neither old nor new
  bool loses_a_finished;  // some state after the run finished is old
};

const writer_case writer_cases[] = {
    {"an overwrite in place", {"overwrite", "game.arc", "1000", "4096"}, true, false},
    {"an append never flushed", {"no-flush", "game.arc"}, true, true},
    {"a rewrite followed by a flush of another file", {"wrong-flush", "game.arc"}, true, true},
    {"a replacement renamed before it was flushed", {"replace-unflushed", "game.arc"}, true, false},
    {"a replacement flushed, renamed, and its folder flushed",
     {"replace", "game.arc"},
     false,
     false},
};

// The harness proves something only if it catches the usual mistakes and passes the usual cure.
TEST(PowerCutHarness, CatchesTornAndLostWritesAndPassesACarefulReplace) {
  for (const writer_case& c : writer_cases) {
    SCOPED_TRACE(c.what);
    recording run =
        record_run({{{"game.arc", pattern(20 * KiB + 37, 5)}}, {}}, sample_writer(c.arguments));
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    crash_check check = old_or_new(run, "game.arc", std::nullopt);
    ASSERT_FALSE(check.acceptable[0].contents == check.acceptable[1].contents);
    power_cut_report report = check_power_cuts(run, check);
    std::printf("power cut, %s: %s\n", c.what, report.summary(check).c_str());
    EXPECT_EQ(report.neither > 0, c.leaves_neither) << report.failure_message(check);
    EXPECT_EQ(report.finished_otherwise > 0, c.loses_a_finished) << report.failure_message(check);
  }
}

// Each kind of call is recorded with its file, offset and bytes (record_run also replays them and
// compares with the folder the run left); calls outside the folder are not recorded.
TEST(PowerCutRecorder, RecordsEveryKindOfCallOnTheFolder) {
  recording run =
      record_run({{{"game.arc", pattern(700, 1)}}, {}}, sample_writer({"every-call", "game.arc"}));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  std::vector<std::string> seen;
  for (const fs_call& call : run.calls) seen.push_back(describe(call));
  const std::vector<std::string> expected = {
      "create log.txt",
      "write log.txt at 0, 6 bytes",
      "write log.txt at 6, 6 bytes",
      "write log.txt at 12, 1 bytes",
      "create data.bin",
      "write data.bin at 100, 10 bytes",
      "write data.bin at 110, 8 bytes",
      "write data.bin at 4096, 8 bytes",
      "truncate data.bin to 2000 bytes",
      "fallocate data.bin up to 3000 bytes",
      "fdatasync data.bin",
      "create data.bin (it existed)",
      "link data.bin to data.link",
      "rename data.link to moved.bin",
      "write data.bin at 0, 6 bytes",
      "rename log.txt to moved.bin, exchanging them",
      "unlink data.bin",
      "fsync data.bin",
      "truncate game.arc to 0 bytes",
      "write game.arc at 0, 5 bytes",
      "create made.txt",
      "unlink made.txt",
      "create out.txt",
      "write out.txt at 0, 4 bytes",
      "unlink out.txt",
      "link moved.bin to spare.bin",
      "unlink spare.bin",
      "fsync the folder",
  };
  EXPECT_EQ(seen, expected);

  bytes data(3000);
  auto put = [&data](std::size_t at, std::string_view text) {
    std::memcpy(data.data() + at, text.data(), text.size());
  };
  put(0, "shared");
  put(100, "0123456789abcdefgh");
  EXPECT_TRUE(run.after.contents() ==
              (std::map<std::string, bytes>{{"game.arc", text_bytes("short")},
                                            {"log.txt", data},
                                            {"moved.bin", text_bytes("first second!")}}));
}

}  // namespace
}  // namespace arcpatch::testing
