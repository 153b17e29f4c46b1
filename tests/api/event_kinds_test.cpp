/*
 * Patches one small archive repeatedly under different lists of event kinds, and compares what the
 * callback logged with the log of an unfiltered run. The runs go mostly through the fixture's
 * `patched`, which puts the original bytes back first, so several can follow one another in a
 * test. The archive's bytes are compared as well, since a filter may change what is told but not
 * what is written.
 */
#include <arcpatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/temp_dir.hpp"

// The event filter, from the header's words: only the kinds asked for reach the callback, in
// the order the mode tells them, and a stopping kind not asked for stops nothing.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {
    {1, pattern(300, 1)}, {2, movie(60, 2, 3)}, {3, pattern(90, 4)}};

class ApiEventKinds : public ::testing::Test {
 protected:
  ApiEventKinds() {
    fs::create_directory(edits_dir_);
    lay_out(edits_dir_, edits);
  }

  // A patch run on a fresh archive, told only `kinds` (every kind when empty).
  result_ptr patched(call_log& log, const std::vector<int>& kinds) {
    write_file(archive_, original);
    request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_, &log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    // An empty list makes no call at all, so it shows the default of a new request; a count of 0
    // passed to the setter is a case of its own, built by hand in the last test.
    if (!kinds.empty()) {
      EXPECT_EQ(arcpatch_request_set_event_kinds(request.get(), kinds.data(), kinds.size()), 0);
    }
    return run(request);
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
};

std::vector<std::pair<int, std::int32_t>> kinds_and_entries(const std::vector<told_event>& told) {
  std::vector<std::pair<int, std::int32_t>> seen;
  for (const told_event& event : told) seen.emplace_back(event.kind, event.entry);
  return seen;
}

TEST_F(ApiEventKinds, OnlyTheKindsAskedForAreToldInTheOrderOfTheWholeRun) {
  call_log whole;
  ASSERT_EQ(arcpatch_result_status(patched(whole, {}).get()), ARCPATCH_DONE);
  const std::vector<std::vector<int>> asked = {
      {ARCPATCH_EVENT_APPENDED, ARCPATCH_EVENT_MOVIE_ENTRY, ARCPATCH_EVENT_UNCHANGED},
      {ARCPATCH_EVENT_REWRITTEN, ARCPATCH_EVENT_REPLACEMENT_OPENED},
      {ARCPATCH_EVENT_RUN_STARTED}};
  for (const std::vector<int>& kinds : asked) {
    call_log filtered;
    result_ptr result = patched(filtered, kinds);
    ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
    // The set drops the order of the asking. `expected` takes its order from the whole run, so
    // naming APPENDED before MOVIE_ENTRY must not bring it forward.
    std::set<int> wanted(kinds.begin(), kinds.end());
    std::vector<told_event> expected;
    for (const told_event& event : whole.events) {
      if (wanted.count(event.kind) > 0) expected.push_back(event);
    }
    // Two empty logs would compare equal and prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(kinds_and_entries(filtered.events), kinds_and_entries(expected));
    // Progress does not follow the filter.
    EXPECT_EQ(filtered.progress.size(), whole.progress.size());
    EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
  }
}

TEST_F(ApiEventKinds, AStoppingKindNotAskedForIsNotToldAndStopsNothing) {
  for (bool asked : {false, true}) {
    call_log log;
    // The log answers 5 to this kind in both rounds. When told, the run ends with ARCPATCH_STOPPED
    // + 5 and the original archive; when not told, the answer is never given and the patch
    // completes.
    log.stop_kind = ARCPATCH_EVENT_BEFORE_COMMIT;
    log.answer = 5;
    std::vector<int> kinds = {ARCPATCH_EVENT_APPENDED};
    if (asked) kinds.push_back(ARCPATCH_EVENT_BEFORE_COMMIT);
    result_ptr result = patched(log, kinds);
    if (asked) {
      EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + 5);
      EXPECT_EQ(read_file(archive_), original);
    } else {
      EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE);
      EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
    }
    EXPECT_EQ(log.of_kind(ARCPATCH_EVENT_BEFORE_COMMIT).size(), asked ? 1u : 0u);
  }
}

TEST_F(ApiEventKinds, KindsNoLibraryKnowsAreTakenAndNeverToldAndACountOf0AsksForEvery) {
  call_log none;
  // The list is not empty, so the filter is on, but nothing matches it: the log stays empty
  // instead of falling back to every kind.
  ASSERT_EQ(arcpatch_result_status(patched(none, {-4, 0, 999, 1 << 20}).get()), ARCPATCH_DONE);
  EXPECT_TRUE(none.events.empty());

  call_log every;
  call_log reset;
  ASSERT_EQ(arcpatch_result_status(patched(every, {}).get()), ARCPATCH_DONE);
  write_file(archive_, original);
  request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_, &reset);
  arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
  const int appended = ARCPATCH_EVENT_APPENDED;
  // Narrowed to one kind first, so that the reset below has something to undo; a new request would
  // pass by its default alone.
  arcpatch_request_set_event_kinds(request.get(), &appended, 1);
  EXPECT_EQ(arcpatch_request_set_event_kinds(request.get(), nullptr, 0), 0);
  ASSERT_EQ(arcpatch_result_status(run(request).get()), ARCPATCH_DONE);
  EXPECT_EQ(kinds_and_entries(reset.events), kinds_and_entries(every.events));

  // A null list was taken above with a count of 0, but is refused where the count promises two
  // kinds.
  EXPECT_EQ(arcpatch_request_set_event_kinds(request.get(), nullptr, 2), -1);
  EXPECT_EQ(arcpatch_request_set_event_kinds(nullptr, &appended, 1), -1);
}

}  // namespace
}  // namespace arcpatch::testing
