/*
 * Runs list, patch, undo, extract, compact, make-patch, apply and revert requests on small
 * archives in a temporary folder and compares the outcome with independent format models. A test
 * builds a request, lets run() carry it out, then reads the status and failure from the result,
 * the told events and progress from a call_log, and the bytes from disk. The fixture lays out the
 * archive and replacement files, and its helpers make the requests that several tests share. Order
 * matters in the tests with several runs: a patch file must be made before it is listed, applied
 * or reverted, and an undo or revert needs the run it takes back.
 */
#include <arcpatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/compacted_archive.hpp"
#include "support/compaction_model.hpp"
#include "support/extract_model.hpp"
#include "support/patch_file_model.hpp"
#include "support/temp_dir.hpp"

// Every mode through the C API, as a caller reads its header: what the archive holds afterwards,
// by the models of the formats, and what the events and the result say of it.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Entry 1 gets appended data and entry 2, whose 64 bytes lie at 100, a movie.
const bytes original = four_small_entries();
// The two edits take different paths. 300 bytes cannot fit in entry 1's 8, so they are appended
// and the record is pointed at them; the 60-byte movie fits in entry 2's 64 bytes and is written
// over them at offset 100. The sums below rest on these sizes: 300 + 60 = 360.
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

// Cuts the entry's bytes out by the record's own offset and size, with no bounds check. The record
// must lie inside the archive, so this is not for a record like the one the list test sets past
// the end.
bytes entry_data(const bytes& archive, std::int32_t index) {
  record_spec record = record_at(archive, index);
  return bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
}

// GoogleTest builds a new fixture for each test, so a test may rewrite the archive, empty the
// edits folder or leave a journal behind without touching the next. The helpers hand back only the
// result: the request is gone by the time a test reads it, so a result must not depend on its
// request staying alive.
class ApiModes : public ::testing::Test {
 protected:
  // The members, and with them the paths, are ready before this body runs. The folder has to exist
  // before the replacement files are laid out in it.
  ApiModes() {
    write_file(archive_, original);
    fs::create_directory(edits_dir_);
    lay_out(edits_dir_, edits);
  }

  // Patches archive_ in place from the edits folder. The string behind c_str() dies at the end of
  // its statement, so this relies on the setter keeping a copy of the path. Without a log the run
  // is judged by its result and the files alone.
  result_ptr patched(call_log* log = nullptr) {
    request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_, log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    return run(request);
  }

  // Writes patch_ from the same edits and leaves archive_ as it was, so a test can go on to apply
  // the patch to the very archive it was made from. The description comes back as the text of the
  // patch listing.
  result_ptr made_patch(call_log* log = nullptr) {
    request_ptr request = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_, log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    arcpatch_request_set_patch(request.get(), patch_.string().c_str());
    arcpatch_request_set_description(request.get(), "two edits");
    return run(request);
  }

  // For the modes that take the archive and a finished patch, apply and revert. No edits folder is
  // given: the new data has to come out of patch_, so made_patch() must have run first.
  result_ptr patch_file_mode(arcpatch_mode mode, call_log* log = nullptr) {
    request_ptr request = request_for(mode, archive_, log);
    arcpatch_request_set_patch(request.get(), patch_.string().c_str());
    return run(request);
  }

  // The order of these members counts: the three paths are built from dir_, so it must be
  // initialized before them. It is also destroyed after them.
  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
  fs::path patch_ = dir_ / "edits.arcpatch";
};

// Only entry 1 may be told as appended and only entry 2 as a movie and rewritten. The counts of
// one for each kind catch an edit that takes the wrong path or is told twice.
TEST_F(ApiModes, PatchPutsTheReplacementsInAndTellsWhereEachWent) {
  call_log log;
  result_ptr result = patched(&log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  EXPECT_EQ(arcpatch_result_failure(result.get()), nullptr);
  EXPECT_EQ(arcpatch_result_document(result.get()), nullptr);
  // The expected bytes come from the model, built from the untouched original and not from what
  // the run left, so the file and the events are both held against a second source.
  bytes expected = expected_patch(original, edits);
  EXPECT_EQ(read_file(archive_), expected);

  ASSERT_EQ(log.of_kind(ARCPATCH_EVENT_ARCHIVE_OPENED).size(), 1u);
  std::vector<told_event> started = log.of_kind(ARCPATCH_EVENT_RUN_STARTED);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].count, 2);
  // The request did not ask for measuring, so the total is not known when the run starts. The
  // progress test below sets it and gets 360 here.
  EXPECT_EQ(started[0].bytes, -1);  // not measured
  std::vector<told_event> appended = log.of_kind(ARCPATCH_EVENT_APPENDED);
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0].entry, 1);
  EXPECT_EQ(appended[0].name, (edits_dir_ / "00001.raw").string());
  EXPECT_EQ(appended[0].offset, record_at(expected, 1).offset);
  EXPECT_EQ(appended[0].size, 300);
  // The fill before is the gap from the old end of the archive to where the new data starts. With
  // the next check it accounts for all the growth: fill before, 300 bytes of data, fill after, and
  // then the new end of the file.
  EXPECT_EQ(appended[0].fill_before, record_at(expected, 1).offset - std::int64_t(original.size()));
  EXPECT_EQ(appended[0].offset + appended[0].size + appended[0].fill_after,
            std::int64_t(expected.size()));
  std::vector<told_event> movies = log.of_kind(ARCPATCH_EVENT_MOVIE_ENTRY);
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_EQ(movies[0].entry, 2);
  // A movie keeps its place: the offset is still 100, the size falls from 64 to 60, and old_size
  // keeps the length it had.
  EXPECT_EQ(movies[0].offset, 100);
  EXPECT_EQ(movies[0].size, 60);
  EXPECT_EQ(movies[0].old_size, 64);
  std::vector<told_event> rewritten = log.of_kind(ARCPATCH_EVENT_REWRITTEN);
  ASSERT_EQ(rewritten.size(), 1u);
  EXPECT_EQ(rewritten[0].entry, 2);
  EXPECT_EQ(log.of_kind(ARCPATCH_EVENT_BEFORE_COMMIT).size(), 1u);
  // Fields that a kind does not fill are empty.
  EXPECT_EQ(started[0].entry, -1);
  // A name that was not given reads as this text in the log, which keeps it apart from a name that
  // is there but empty.
  EXPECT_EQ(started[0].name, "(null)");
}

// The progress as the progress lines count it: each replacement placed once, each byte read,
// and the movie's bytes twice, as its rewrite reads it again.
TEST_F(ApiModes, PatchProgressCountsEveryByteReadAndEndsDone) {
  call_log log;
  request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_, &log);
  arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
  // With measuring on, the sizes of the replacements are summed before the run starts, which is
  // what lets the start event carry 300 + 60 = 360 in place of -1.
  arcpatch_request_set_measure(request.get(), 1);
  result_ptr result = run(request);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  ASSERT_FALSE(log.progress.empty());
  EXPECT_EQ(log.of_kind(ARCPATCH_EVENT_RUN_STARTED).at(0).bytes, 360);
  const arcpatch_progress& last = log.progress.back();
  EXPECT_EQ(last.phase, ARCPATCH_PHASE_DONE);
  EXPECT_EQ(last.done, 2);
  EXPECT_EQ(last.total, 2);
  // The start event gives the size of the replacements, the progress the bytes to be read: 300 +
  // 60 for both files and 60 more for the movie's second reading, 420 in all. The two totals
  // differ on purpose.
  EXPECT_EQ(last.bytes_total, 360 + 60);
  EXPECT_EQ(last.bytes_done, 360 + 60);
  std::vector<int> phases;
  for (std::size_t at = 0; at < log.progress.size(); ++at) {
    // Only neighbours of the same phase are merged, so a phase that comes back is kept. That is
    // why finishing stands twice in the expected list, once before and once after the writing in
    // place.
    if (phases.empty() || phases.back() != log.progress[at].phase) {
      phases.push_back(log.progress[at].phase);
    }
    // The first report has none before it, and at - 1 would wrap round for an unsigned zero. Equal
    // times are allowed, as two reports can fall within one tick of the clock.
    if (at > 0) {
      EXPECT_GE(log.progress[at].seconds, log.progress[at - 1].seconds);
    }
  }
  EXPECT_EQ(phases, (std::vector<int>{ARCPATCH_PHASE_STARTING, ARCPATCH_PHASE_CHECKING,
                                      ARCPATCH_PHASE_PLACING, ARCPATCH_PHASE_FINISHING,
                                      ARCPATCH_PHASE_WRITING_IN_PLACE, ARCPATCH_PHASE_FINISHING,
                                      ARCPATCH_PHASE_DONE}));
  // The names are searched, not compared by position, as the number of reports for one file is not
  // fixed here.
  EXPECT_NE(std::find(log.progress_names.begin(), log.progress_names.end(),
                      (edits_dir_ / "00002.raw").string()),
            log.progress_names.end());
}

TEST_F(ApiModes, APatchRunRefusedLeavesTheArchiveAndNamesTheEntry) {
  // Nine bytes for an entry of 8. The edits for entries 1 and 2 are still in the folder and would
  // go in by themselves, so the unchanged archive at the end shows that one bad replacement
  // refuses the whole run and not just its own entry.
  write_file(edits_dir_ / "00003.raw", movie(9, 3));  // entry 3 has 8 bytes: no room
  result_ptr result = patched();
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  const arcpatch_failure* failure = arcpatch_result_failure(result.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(arcpatch_failure_kind_of(failure), ARCPATCH_FAILURE_REFUSED);
  EXPECT_EQ(std::string(arcpatch_failure_file(failure)), (edits_dir_ / "00003.raw").string());
  EXPECT_NE(std::string(arcpatch_failure_message(failure)).find("entry 3"), std::string::npos);
  // Nothing had been written when the run was refused, so there is no damage to tell, and no
  // callback asked for a stop, so that number stays 0.
  EXPECT_EQ(std::string(arcpatch_failure_damage(failure)), "");
  EXPECT_EQ(arcpatch_failure_stop(failure), 0);
  ASSERT_EQ(arcpatch_failure_entry_count(failure), 1u);
  EXPECT_EQ(arcpatch_failure_entry(failure, 0), 3);
  EXPECT_EQ(read_file(archive_), original);
}

TEST_F(ApiModes, ListGivesEveryRecordAsTheTableHoldsIt) {
  // The spec is size, offset, opaque: 8 bytes at 5000, beyond the end of this small archive. The
  // listing must still finish as done and give the record as it stands, with the problem told
  // beside it. Being unsound, the record is left out of the covered bytes: 8 + 8 + 64 = 80,
  // without its own 8.
  bytes odd = original;
  set_record(odd, 3, {8, 5000, 9});  // past the end
  write_file(archive_, odd);
  call_log log;
  result_ptr result = run(request_for(ARCPATCH_MODE_LIST, archive_, &log));
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  std::vector<told_event> whole = log.of_kind(ARCPATCH_EVENT_ARCHIVE_LISTED);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].size, std::int64_t(odd.size()));
  EXPECT_EQ(whole[0].count, 4);
  std::vector<told_event> entries = log.of_kind(ARCPATCH_EVENT_LISTED_ENTRY);
  ASSERT_EQ(entries.size(), 4u);
  // The events are matched by position as well as by number, so the entries must be told in table
  // order. The opaque field is compared too: it has to come through unchanged.
  for (std::int32_t index = 0; index < 4; ++index) {
    record_spec record = record_at(odd, index);
    const told_event& entry = entries[static_cast<std::size_t>(index)];
    EXPECT_EQ(entry.entry, index);
    EXPECT_EQ(entry.offset, record.offset);
    EXPECT_EQ(entry.size, record.size);
    EXPECT_EQ(entry.opaque, record.opaque);
  }
  EXPECT_EQ(entries[0].problem, ARCPATCH_RECORD_SOUND);
  EXPECT_EQ(entries[3].problem, ARCPATCH_RECORD_PAST_END);
  EXPECT_EQ(entries[3].text, "past the end");
  // The sound records cover 8 + 8 + 64 bytes of the data area, which starts after the table.
  EXPECT_EQ(whole[0].bytes, std::int64_t(odd.size()) - (4 + 16 * 4) - 80);
  EXPECT_EQ(read_file(archive_), odd);
}

// By its magic alone: a patch file whose body is cut short is one still, an archive or a file
// that is not there is none.
TEST_F(ApiModes, AFilesKindIsTheMagicOfAPatchOrOther) {
  // The result is a temporary that lives to the end of the statement, long enough for its status
  // to be read. The patch file it wrote stays on disk for the checks below.
  ASSERT_EQ(arcpatch_result_status(made_patch().get()), ARCPATCH_DONE);
  EXPECT_EQ(arcpatch_file_kind_of(patch_.string().c_str()), ARCPATCH_FILE_PATCH);
  bytes cut = read_file(patch_);
  // Halving drops the end of the file and keeps its start, so the magic is still there while the
  // body can no longer be read whole.
  cut.resize(cut.size() / 2);
  fs::path cut_patch = dir_ / "cut.arcpatch";
  write_file(cut_patch, cut);
  EXPECT_EQ(arcpatch_file_kind_of(cut_patch.string().c_str()), ARCPATCH_FILE_PATCH);
  EXPECT_EQ(arcpatch_file_kind_of(archive_.string().c_str()), ARCPATCH_FILE_OTHER);
  EXPECT_EQ(arcpatch_file_kind_of((dir_ / "none").string().c_str()), ARCPATCH_FILE_OTHER);
  // A null path gets the same answer as a path where no file is, so a caller need not check for it
  // first.
  EXPECT_EQ(arcpatch_file_kind_of(nullptr), ARCPATCH_FILE_OTHER);
}

TEST_F(ApiModes, ListOfAPatchFileGivesItsHeaderAndEntries) {
  ASSERT_EQ(arcpatch_result_status(made_patch().get()), ARCPATCH_DONE);
  bytes file = read_file(patch_);
  // The model parses the file by itself. Nearly all that the listing tells is compared with this
  // second reading, so the writer and the lister cannot agree on a mistake unseen.
  model_patch model = read_patch(file);
  call_log log;
  // The same list mode as for an archive, now given the patch as its input. What is told depends
  // on what the file is: a patch gives PATCH_LISTED and PATCH_ENTRY events in place of the
  // archive's.
  result_ptr result = run(request_for(ARCPATCH_MODE_LIST, patch_, &log));
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  std::vector<told_event> whole = log.of_kind(ARCPATCH_EVENT_PATCH_LISTED);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].name, model.archive_name);
  EXPECT_EQ(whole[0].text, "two edits");
  EXPECT_EQ(whole[0].made_by, arcpatch_version());
  EXPECT_EQ(whole[0].count, model.archive_entry_count);
  EXPECT_EQ(whole[0].fingerprint, archive_fingerprint(original));
  EXPECT_EQ(whole[0].size, std::int64_t(file.size()));
  EXPECT_EQ(whole[0].flags, model.flags);
  EXPECT_EQ(whole[0].flags, ARCPATCH_PATCH_CARRIES_NO_OVERWRITTEN_DATA);  // a movie, by default
  ASSERT_EQ(whole[0].digest.size(), 16u);
  // The digest told is the last 16 bytes of the file. Its length is checked first, since memcmp
  // would otherwise read past a shorter one.
  EXPECT_EQ(std::memcmp(whole[0].digest.data(), file.data() + file.size() - 16, 16), 0);
  std::vector<told_event> entries = log.of_kind(ARCPATCH_EVENT_PATCH_ENTRY);
  ASSERT_EQ(entries.size(), model.entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    EXPECT_EQ(entries[at].entry, std::int32_t(model.entries[at].index));
    EXPECT_EQ(entries[at].old_size, model.entries[at].old_size);
    EXPECT_EQ(entries[at].size, model.entries[at].new_size);
    EXPECT_EQ(entries[at].offset, model.entries[at].old_offset);
    EXPECT_EQ(entries[at].flags, model.entries[at].flags);
    // An entry of its own frames takes their coded bytes; a solid one a share of its frame's.
    std::int64_t own = 0;
    // Sums the coded bytes of the frames that belong to this entry alone. An entry may have more
    // than one such frame, so the loop does not stop at the first.
    for (const model_frame& frame : model.frames) {
      if (frame.kind == 2 && frame.subject == model.entries[at].index) own += frame.coded.size();
    }
    // A solid entry shares its frame with others, and its share is not worked out again here, so
    // it need only be above zero. For the other entries the sum must match exactly, and own > 0
    // keeps a match of 0 with 0 from passing.
    if (model.entries[at].flags & ARCPATCH_ENTRY_SOLID) {
      EXPECT_GT(entries[at].coded_size, 0);
    } else {
      EXPECT_EQ(entries[at].coded_size, own) << "entry " << entries[at].entry;
      EXPECT_GT(own, 0);
    }
  }
  // Position 1 holds entry 2, the movie, as the edits are entries 1 and 2 in that order. The mask
  // leaves room for other flags beside this one.
  EXPECT_EQ(entries.at(1).flags & ARCPATCH_ENTRY_IN_PLACE, ARCPATCH_ENTRY_IN_PLACE);
}

TEST_F(ApiModes, ExtractWritesTheEntriesGivenAndRefusesAFileThatExists) {
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  call_log log;
  request_ptr request = request_for(ARCPATCH_MODE_EXTRACT, archive_, &log);
  arcpatch_request_set_directory(request.get(), out.string().c_str());
  // Entries 0 and 2 are not neighbours, so a run that took a range or the whole table would leave
  // other files in the folder and fail the comparison. Their sizes, 8 + 64, give the 72 bytes told
  // at the start.
  const std::int32_t wanted[] = {0, 2};
  arcpatch_request_set_entries(request.get(), wanted, 2);
  result_ptr result = run(request);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  EXPECT_EQ(directory_contents(out), expected_extraction(original, {0, 2}));
  std::vector<told_event> extracted = log.of_kind(ARCPATCH_EVENT_EXTRACTED);
  ASSERT_EQ(extracted.size(), 2u);
  EXPECT_EQ(extracted[1].entry, 2);
  EXPECT_EQ(extracted[1].name, (out / "00002.raw").string());
  EXPECT_EQ(extracted[1].offset, 100);
  EXPECT_EQ(extracted[1].size, 64);
  EXPECT_EQ(log.of_kind(ARCPATCH_EVENT_EXTRACTION_STARTED).at(0).bytes, 72);
  EXPECT_EQ(log.progress.back().done, 2);

  // Stands for a file the user has worked on since. The second extraction must leave its text
  // alone, which the comparison of the whole folder with its earlier contents checks.
  write_file(out / "00002.raw", text_bytes("edited"));
  file_set before = directory_contents(out);
  call_log again;
  // This request names no entries. Both 00000.raw and 00002.raw are in the way, and the refusal is
  // about the first of them, entry 0. Entries 1 and 3 have no file yet, and none may appear: the
  // folder must be as it was.
  result_ptr refused = run([&] {
    request_ptr second = request_for(ARCPATCH_MODE_EXTRACT, archive_, &again);
    arcpatch_request_set_directory(second.get(), out.string().c_str());
    return second;
  }());
  ASSERT_EQ(arcpatch_result_status(refused.get()), ARCPATCH_REFUSED);
  const arcpatch_failure* failure = arcpatch_result_failure(refused.get());
  EXPECT_EQ(std::string(arcpatch_failure_file(failure)), (out / "00000.raw").string());
  EXPECT_NE(std::string(arcpatch_failure_message(failure)).find("exists already"),
            std::string::npos);
  EXPECT_EQ(again.of_kind(ARCPATCH_EVENT_FILE_EXISTS).at(0).entry, 0);
  EXPECT_EQ(directory_contents(out), before);
}

// The command line takes only 0 to 65535; a caller of the library may give any int32_t. The
// failure is about an index past the table, and a negative number is no index: only its message
// names it.
TEST_F(ApiModes, ExtractOfAnEntryTheArchiveCannotHaveIsABadRequest) {
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  // Each case pairs the entries asked for with the one the message must name. Where a good entry
  // comes first, as in {2, INT32_MIN} and {0, 4}, the request must fail before that one is
  // written. 4 is the nearest index past a table of 0 to 3.
  const std::vector<std::pair<std::vector<std::int32_t>, std::int32_t>> cases = {
      {{-1}, -1}, {{2, INT32_MIN}, INT32_MIN}, {{0, 4}, 4}, {{INT32_MAX}, INT32_MAX}};
  for (const auto& [entries, named] : cases) {
    // For 4 the failure lists {4}; for -1 it lists nothing, though the message still says "entry
    // -1". A caller reading the list therefore never meets a negative index.
    const std::vector<std::int32_t> about =
        named < 0 ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{named};
    request_ptr request = request_for(ARCPATCH_MODE_EXTRACT, archive_);
    arcpatch_request_set_directory(request.get(), out.string().c_str());
    arcpatch_request_set_entries(request.get(), entries.data(), entries.size());
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_USAGE) << named;
    const arcpatch_failure* failure = arcpatch_result_failure(result.get());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(std::string(arcpatch_failure_message(failure)),
              "there is no entry " + std::to_string(named) + ": the archive has 4 entries");
    std::vector<std::int32_t> failure_entries;
    for (std::size_t at = 0; at < arcpatch_failure_entry_count(failure); ++at) {
      failure_entries.push_back(arcpatch_failure_entry(failure, at));
    }
    EXPECT_EQ(failure_entries, about) << named;
    // Checked in each round, which is also what lets the cases share one folder: a file left by
    // one would upset the next.
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(read_file(archive_), original);
  }
}

TEST_F(ApiModes, UndoTakesTheLastRunBackAndSaysHow) {
  ASSERT_EQ(arcpatch_result_status(patched().get()), ARCPATCH_DONE);
  bytes expected = expected_patch(original, edits);
  call_log log;
  result_ptr result = run(request_for(ARCPATCH_MODE_UNDO, archive_, &log));
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  EXPECT_EQ(read_file(archive_), original);
  std::vector<told_event> planned = log.of_kind(ARCPATCH_EVENT_UNDO_PLANNED);
  ASSERT_EQ(planned.size(), 1u);
  // Size and old_size are seen from the undo: size is the patched archive it starts from, old_size
  // the length it goes back to.
  EXPECT_EQ(planned[0].size, std::int64_t(expected.size()));
  EXPECT_EQ(planned[0].old_size, std::int64_t(original.size()));
  EXPECT_GE(planned[0].count, 1);
  EXPECT_EQ(log.progress.back().phase, ARCPATCH_PHASE_DONE);

  // An undo is itself not undone: once the run is taken back there is no journal left to work
  // from, so a second undo is refused and changes nothing.
  result_ptr nothing = run(request_for(ARCPATCH_MODE_UNDO, archive_));
  EXPECT_EQ(arcpatch_result_status(nothing.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(read_file(archive_), original);
}

// Entry 1 at 5000 and entry 2 at 9000 move down past the table, each to the next multiple of 8;
// entry 0, whose offset is odd, to just past the table.
const bytes loose = noisy_archive({{100, 2001, 1}, {50, 5000, 2}, {30, 9000, 3}}, 12000, 11);

// The three runs build on each other. The dry run and the stopped one must leave the loose archive
// as it was, and the copy must be made before the compaction in place, as that uses up the loose
// archive both are made from.
TEST_F(ApiModes, CompactTellsEachEntryMovedThenThePlanAndKeepsEveryPromise) {
  write_file(archive_, loose);
  call_log log;
  request_ptr dry = request_for(ARCPATCH_MODE_COMPACT, archive_, &log);
  arcpatch_request_set_dry_run(dry.get(), 1);
  ASSERT_EQ(arcpatch_result_status(run(dry).get()), ARCPATCH_DONE);
  EXPECT_EQ(read_file(archive_), loose);
  ASSERT_EQ(log.events.size(), 5u);  // opened, three entries moved, the plan
  // Pairs of old and new offset. The table of three takes 4 + 16 * 3 = 52 bytes, so entry 0 goes
  // to 52 and ends at 152. That is a multiple of 8 already, so entry 1 starts there and ends at
  // 202; entry 2 goes to 208 and ends at 238, the new size of the archive.
  const std::int64_t offsets[][2] = {{2001, 52}, {5000, 152}, {9000, 208}};
  for (std::size_t i = 0; i < 3; ++i) {
    const told_event& moved = log.events[1 + i];
    EXPECT_EQ(moved.kind, ARCPATCH_EVENT_ENTRY_MOVED);
    EXPECT_EQ(moved.entry, static_cast<std::int32_t>(i));
    EXPECT_EQ(moved.old_offset, offsets[i][0]);
    EXPECT_EQ(moved.offset, offsets[i][1]);
  }
  const told_event& plan = log.events[4];
  EXPECT_EQ(plan.kind, ARCPATCH_EVENT_COMPACTION_PLANNED);
  EXPECT_EQ(plan.old_size, 12000);
  EXPECT_EQ(plan.size, 238);
  EXPECT_EQ(plan.bytes, 12000 - 238);
  EXPECT_EQ(plan.count, 3);

  // A non-zero answer to the plan stops the compaction with nothing changed.
  call_log stopped;
  stopped.stop_kind = ARCPATCH_EVENT_COMPACTION_PLANNED;
  stopped.answer = 5;
  // The caller's answer is added to ARCPATCH_STOPPED, so the status tells both that a callback
  // stopped the run and which number it gave. A journal left behind would mean that the run had
  // begun to change the archive.
  EXPECT_EQ(
      arcpatch_result_status(run(request_for(ARCPATCH_MODE_COMPACT, archive_, &stopped)).get()),
      ARCPATCH_STOPPED + 5);
  EXPECT_EQ(read_file(archive_), loose);
  EXPECT_FALSE(fs::exists(dir_ / "game.arc.arcpatch-journal"));

  fs::path copy = dir_ / "copy.arc";
  request_ptr to_copy = request_for(ARCPATCH_MODE_COMPACT, archive_);
  arcpatch_request_set_output(to_copy.get(), copy.string().c_str());
  ASSERT_EQ(arcpatch_result_status(run(to_copy).get()), ARCPATCH_DONE);
  EXPECT_EQ(read_file(archive_), loose);

  call_log in_place;
  result_ptr done = run(request_for(ARCPATCH_MODE_COMPACT, archive_, &in_place));
  ASSERT_EQ(arcpatch_result_status(done.get()), ARCPATCH_DONE) << failure_text(done.get());
  EXPECT_EQ(compaction_faults(loose, read_file(archive_)), "");
  // Both ways of compacting must give the same bytes, though one writes a new file and the other
  // moves data within the archive it reads.
  EXPECT_EQ(read_file(archive_), read_file(copy));
  EXPECT_EQ(read_file(archive_).size(), 238u);
  EXPECT_EQ(in_place.of_kind(ARCPATCH_EVENT_COMPACTING_DONE).size(), 1u);
  const arcpatch_progress& last = in_place.progress.back();
  EXPECT_EQ(last.phase, ARCPATCH_PHASE_DONE);
  // Only the entries' own bytes are counted, 100 + 50 + 30 = 180, and not the table or the 8-byte
  // alignment gaps.
  EXPECT_EQ(last.bytes_done, 180);
  EXPECT_EQ(last.bytes_total, 180);
}

TEST_F(ApiModes, MakeApplyAndRevertGoRoundToTheOldRecords) {
  call_log making;
  result_ptr made = made_patch(&making);
  ASSERT_EQ(arcpatch_result_status(made.get()), ARCPATCH_DONE) << failure_text(made.get());
  EXPECT_EQ(read_file(archive_), original);
  std::vector<told_event> added = making.of_kind(ARCPATCH_EVENT_ADDED);
  ASSERT_EQ(added.size(), 2u);
  // Position 1 is entry 2, whose movie goes over its old place. The equality also says that no
  // other flag is set for it.
  EXPECT_EQ(added[1].flags, ARCPATCH_ENTRY_IN_PLACE);
  std::vector<told_event> written = making.of_kind(ARCPATCH_EVENT_PATCH_WRITTEN);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].count, 2);
  EXPECT_EQ(written[0].size, std::int64_t(read_file(patch_).size()));

  call_log applying;
  result_ptr applied = patch_file_mode(ARCPATCH_MODE_APPLY, &applying);
  ASSERT_EQ(arcpatch_result_status(applied.get()), ARCPATCH_DONE) << failure_text(applied.get());
  EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
  std::vector<told_event> verdicts = applying.of_kind(ARCPATCH_EVENT_VERDICT);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[0].entry, 1);
  EXPECT_EQ(verdicts[0].verdict, ARCPATCH_VERDICT_APPLY);
  EXPECT_EQ(verdicts[0].text, "apply");
  // The size in a verdict is what the entry holds in the archive now, 8 bytes, not the 300 the
  // patch will put there. An entry that can be applied has no reason to give.
  EXPECT_EQ(verdicts[0].size, 8);
  EXPECT_EQ(verdicts[0].reason, "(null)");

  call_log again;
  // Applying a patch twice is done, not refused: the entries are seen to hold the new data
  // already, and a separate event says that nothing was left to do.
  result_ptr twice = patch_file_mode(ARCPATCH_MODE_APPLY, &again);
  ASSERT_EQ(arcpatch_result_status(twice.get()), ARCPATCH_DONE) << failure_text(twice.get());
  EXPECT_EQ(again.of_kind(ARCPATCH_EVENT_VERDICT).at(1).text, "already applied");
  EXPECT_EQ(again.of_kind(ARCPATCH_EVENT_NOTHING_TO_APPLY).size(), 1u);

  call_log reverting;
  result_ptr reverted = patch_file_mode(ARCPATCH_MODE_REVERT, &reverting);
  ASSERT_EQ(arcpatch_result_status(reverted.get()), ARCPATCH_DONE) << failure_text(reverted.get());
  bytes back = read_file(archive_);
  // Offsets are compared as well as data: the revert must point entry 1 back at its old bytes, not
  // write them somewhere new.
  for (std::int32_t index = 0; index < 4; ++index) {
    EXPECT_EQ(record_at(back, index).offset, record_at(original, index).offset) << index;
    EXPECT_EQ(entry_data(back, index), entry_data(original, index)) << index;
  }
  std::vector<told_event> restored = reverting.of_kind(ARCPATCH_EVENT_VERDICT);
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].verdict, ARCPATCH_VERDICT_REVERT);
  EXPECT_EQ(restored[0].text, "revert");
  std::vector<told_event> records = reverting.of_kind(ARCPATCH_EVENT_RECORD_RESTORED);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].offset, record_at(original, 1).offset);
  EXPECT_EQ(records[0].size, 8);
  // The appended data ended the archive, so it goes, and the archive is the original again.
  std::vector<told_event> cut = reverting.of_kind(ARCPATCH_EVENT_TAIL_CUT);
  ASSERT_EQ(cut.size(), 1u);
  // Here size is the length before the cut and old_size the length after it, so size equals what
  // is left plus the bytes cut off.
  EXPECT_EQ(cut[0].size, static_cast<std::int64_t>(read_file(archive_).size()) + cut[0].bytes);
  EXPECT_EQ(cut[0].old_size, static_cast<std::int64_t>(original.size()));
  EXPECT_EQ(reverting.of_kind(ARCPATCH_EVENT_LEFT_UNREFERENCED).at(0).count, 0);
  EXPECT_TRUE(back == original);
}

// A second release whose entry 1 holds other data: add_release, given twice, makes the patch for
// both; the listing tells each release, and the apply takes the second release's old data.
TEST_F(ApiModes, APatchForReleasesListsThemAndAppliesToEach) {
  bytes other = original;
  record_spec one = record_at(other, 1);
  // Flipping all bits of one byte is sure to change it, whatever it was. Only entry 1's data
  // differs then; the table and the length of the archive stay the same.
  other[static_cast<std::size_t>(one.offset)] ^= std::byte{0xFF};
  fs::path second = dir_ / "second.arc";
  fs::path third = dir_ / "third.arc";
  write_file(second, other);
  // A release with the same contents as the base archive. It is still recorded and listed, with a
  // count of 0 for the entries that differ and the base's fingerprint.
  write_file(third, original);
  call_log making;
  request_ptr request = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_, &making);
  arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
  arcpatch_request_set_patch(request.get(), patch_.string().c_str());
  ASSERT_EQ(arcpatch_request_add_release(request.get(), "Steam", second.string().c_str()), 0);
  // With no name given, the release takes the file's own name, third.arc. A null path on the next
  // line is refused with -1, and the request stays usable: the patch is made with just the two
  // good releases.
  ASSERT_EQ(arcpatch_request_add_release(request.get(), nullptr, third.string().c_str()), 0);
  EXPECT_EQ(arcpatch_request_add_release(request.get(), "none", nullptr), -1);
  result_ptr made = run(request);
  ASSERT_EQ(arcpatch_result_status(made.get()), ARCPATCH_DONE) << failure_text(made.get());
  std::vector<told_event> recorded = making.of_kind(ARCPATCH_EVENT_RELEASE_RECORDED);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].name, "Steam");
  EXPECT_EQ(recorded[0].text, "second.arc");
  EXPECT_EQ(recorded[0].count, 1);
  EXPECT_EQ(recorded[1].name, "third.arc");
  EXPECT_EQ(recorded[1].count, 0);

  call_log listing;
  request_ptr list = request_for(ARCPATCH_MODE_LIST, patch_, &listing);
  result_ptr listed = run(list);
  ASSERT_EQ(arcpatch_result_status(listed.get()), ARCPATCH_DONE) << failure_text(listed.get());
  EXPECT_EQ(listing.of_kind(ARCPATCH_EVENT_PATCH_LISTED).at(0).flags & ARCPATCH_PATCH_FOR_RELEASES,
            ARCPATCH_PATCH_FOR_RELEASES);
  std::vector<told_event> releases = listing.of_kind(ARCPATCH_EVENT_PATCH_RELEASE);
  // Three, not two: the archive the patch is made from is told first, then the added releases in
  // the order they were given.
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(releases[0].name, "game.arc");
  EXPECT_EQ(releases[1].name, "Steam");
  EXPECT_EQ(releases[1].count, 1);
  EXPECT_EQ(releases[1].fingerprint, recorded[0].fingerprint);
  EXPECT_NE(releases[1].fingerprint, releases[0].fingerprint);
  EXPECT_EQ(releases[2].fingerprint, releases[0].fingerprint);

  request_ptr apply = request_for(ARCPATCH_MODE_APPLY, second, nullptr);
  arcpatch_request_set_patch(apply.get(), patch_.string().c_str());
  result_ptr applied = run(apply);
  ASSERT_EQ(arcpatch_result_status(applied.get()), ARCPATCH_DONE) << failure_text(applied.get());
  // The expected bytes are built from the second release and not from the original, so its changed
  // byte, left behind in entry 1's old data, must still be there.
  EXPECT_EQ(read_file(second), expected_patch(other, edits));
}

TEST_F(ApiModes, AnApplyThatDoesNotMatchIsRefusedWithTheCommandLinesWords) {
  ASSERT_EQ(arcpatch_result_status(made_patch().get()), ARCPATCH_DONE);
  bytes other = original;
  // Entry 1 now has 12 bytes at 70, which end at 82 and so leave the movie at 100 alone. Entry 2
  // still matches and is not in the failure's list, yet it is not applied either: one entry that
  // does not match refuses the whole patch.
  set_record(other, 1, {12, 70, 2});
  write_file(archive_, other);
  call_log log;
  result_ptr result = patch_file_mode(ARCPATCH_MODE_APPLY, &log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(read_file(archive_), other);
  told_event verdict = log.of_kind(ARCPATCH_EVENT_VERDICT).at(0);
  EXPECT_EQ(verdict.verdict, ARCPATCH_VERDICT_DOES_NOT_MATCH);
  EXPECT_EQ(verdict.text, "does not match");
  EXPECT_EQ(verdict.size, 12);
  EXPECT_EQ(verdict.reason,
            "entry 1 holds 12 bytes that this patch was not made from (another version of the "
            "game, or another patch changed it)");
  const arcpatch_failure* failure = arcpatch_result_failure(result.get());
  // The failure is about the patch file, not the archive, and its list gives the entry that did
  // not match.
  EXPECT_EQ(std::string(arcpatch_failure_file(failure)), patch_.string());
  ASSERT_EQ(arcpatch_failure_entry_count(failure), 1u);
  EXPECT_EQ(arcpatch_failure_entry(failure, 0), 1);
}

TEST_F(ApiModes, ARevertOfAPatchNotAppliedGivesEachRefusalAsAVerdict) {
  ASSERT_EQ(arcpatch_result_status(made_patch().get()), ARCPATCH_DONE);
  call_log log;
  result_ptr result = patch_file_mode(ARCPATCH_MODE_REVERT, &log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(read_file(archive_), original);
  std::vector<told_event> verdicts = log.of_kind(ARCPATCH_EVENT_VERDICT);
  ASSERT_EQ(verdicts.size(), 2u);
  // A refusal does not end the checking: both entries get their verdict. Verdict 0 is for entry 1,
  // hence at + 1. rfind from position 0 tests how the reason starts, and the space after the
  // number keeps "entry 1" from matching "entry 10".
  for (std::size_t at = 0; at < 2; ++at) {
    EXPECT_EQ(verdicts[at].verdict, ARCPATCH_VERDICT_CANNOT_REVERT);
    EXPECT_EQ(verdicts[at].text, "cannot be reverted");
    EXPECT_EQ(verdicts[at].reason.rfind("entry " + std::to_string(at + 1) + " ", 0), 0u)
        << verdicts[at].reason;
  }
}

// A compaction after the apply took entry 1's old data away: its verdict is a kind of its own.
TEST_F(ApiModes, ARevertAfterACompactionGivesTheCompactedVerdict) {
  // The order makes the case: the apply appends entry 1's new data and leaves the old bytes with
  // no record pointing at them, and the compaction then drops them. The model does the compacting,
  // so the test does not lean on the library's own compact mode.
  ASSERT_EQ(arcpatch_result_status(made_patch().get()), ARCPATCH_DONE);
  ASSERT_EQ(arcpatch_result_status(patch_file_mode(ARCPATCH_MODE_APPLY).get()), ARCPATCH_DONE);
  const bytes compacted = compacted_as_documented(read_file(archive_));
  write_file(archive_, compacted);
  call_log log;
  result_ptr result = patch_file_mode(ARCPATCH_MODE_REVERT, &log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(read_file(archive_), compacted);
  // The movie, moved toward the start, is refused as any movie that lies elsewhere.
  std::vector<told_event> verdicts = log.of_kind(ARCPATCH_EVENT_VERDICT);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[1].verdict, ARCPATCH_VERDICT_CANNOT_REVERT);
  EXPECT_EQ(verdicts[0].entry, 1);
  EXPECT_EQ(verdicts[0].verdict, ARCPATCH_VERDICT_OLD_DATA_COMPACTED);
  EXPECT_EQ(verdicts[0].text, "old data compacted");
  EXPECT_EQ(verdicts[0].reason,
            "entry 1 cannot be taken back: its old data is no longer in the archive (compacted)");
}

// One row for each mode in the table below. The strings are literals, so the pointers stay good
// for as long as the table is used.
struct mode_failure {
  arcpatch_mode mode;
  const char* archive;  // under the test's folder
  const char* message;
};

// Each mode's failure record names what it is about and says why, with the archive as it was.
TEST_F(ApiModes, EachModesRefusalNamesItsFileAndSaysWhy) {
  // Emptied but still there: making a patch then fails because no replacement differs, not because
  // the folder is missing.
  fs::remove_all(edits_dir_);
  fs::create_directory(edits_dir_);
  const std::vector<mode_failure> cases = {
      {ARCPATCH_MODE_LIST, "missing.arc", "cannot open for reading: No such file or directory"},
      {ARCPATCH_MODE_UNDO, "game.arc", "there is no run to undo: it has no journal"},
      {ARCPATCH_MODE_MAKE_PATCH, "game.arc",
       "no replacement file differs from its entry: there is nothing to put in a patch"},
  };
  for (const mode_failure& c : cases) {
    request_ptr request = request_for(c.mode, dir_ / c.archive);
    // The folder and the patch path are set for the list and undo requests too, and must not
    // change what those say. The last check of the loop makes sure that none of the cases wrote a
    // patch file.
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    arcpatch_request_set_patch(request.get(), patch_.string().c_str());
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED) << c.message;
    const arcpatch_failure* failure = arcpatch_result_failure(result.get());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(arcpatch_failure_kind_of(failure), ARCPATCH_FAILURE_REFUSED);
    EXPECT_EQ(std::string(arcpatch_failure_file(failure)), (dir_ / c.archive).string());
    EXPECT_EQ(std::string(arcpatch_failure_message(failure)), c.message);
    EXPECT_EQ(arcpatch_failure_entry_count(failure), 0u);
    EXPECT_EQ(read_file(archive_), original);
    EXPECT_FALSE(fs::exists(patch_));
  }
}

// Windows cannot take a path that is no UTF-8, POSIX finds no such file: either way a refusal,
// with the archive named as it was given, not a call that fails as a whole.
TEST_F(ApiModes, AnArchivePathThatIsNoUtf8IsRefused) {
  // The byte 0xFF occurs nowhere in UTF-8. It is added to a plain string, not to a filesystem
  // path, so no conversion meets it before the library does. The dot ends the hex escape; a hex
  // digit there would become part of it.
  std::string path = (dir_ / "game").string() + "\xff.arc";
  request_ptr request(arcpatch_request_new(ARCPATCH_MODE_LIST));
  arcpatch_request_set_archive(request.get(), path.c_str());
  result_ptr result = run(request);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(arcpatch_failure_kind_of(arcpatch_result_failure(result.get())),
            ARCPATCH_FAILURE_REFUSED)
      << failure_text(result.get());
}

}  // namespace
}  // namespace arcpatch::testing
