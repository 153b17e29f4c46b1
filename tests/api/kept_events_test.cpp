#include <arcpatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/temp_dir.hpp"

// Events kept in the result, from the header's words: the events as the callback was told them,
// kind by kind and in order, their strings the result's until it is freed; only the kinds asked
// for, none unless asked.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Entry 1 gets appended data, entry 2 a movie, entry 3 appended data.
const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {
    {1, pattern(300, 1)}, {2, movie(60, 2, 3)}, {3, pattern(90, 4)}};

// Every kind of this header, and some past it.
std::vector<int> every_kind() {
  std::vector<int> kinds;
  for (int kind = 1; kind <= 109; ++kind) kinds.push_back(kind);
  return kinds;
}

auto fields_of(const told_event& e) {
  return std::tie(e.kind, e.entry, e.name, e.offset, e.size, e.old_size, e.fill_before,
                  e.fill_after, e.count, e.bytes, e.opaque, e.flags, e.recovery, e.verdict,
                  e.problem, e.text, e.reason, e.made_by, e.fingerprint, e.archive_fingerprint,
                  e.archive_entries, e.digest, e.coded_size);
}

bool same_events(const std::vector<told_event>& a, const std::vector<told_event>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); ++at) {
    if (fields_of(a[at]) != fields_of(b[at])) return false;
  }
  return true;
}

// The result's events, read as a callback reads its own: every field, the strings copied.
std::vector<told_event> kept_in(const arcpatch_result* result) {
  call_log copied;
  std::size_t count = arcpatch_result_event_count(result);
  for (std::size_t at = 0; at < count; ++at) {
    const arcpatch_event* event = arcpatch_result_event(result, at);
    EXPECT_NE(event, nullptr);
    if (event != nullptr) log_event(event, &copied);
  }
  EXPECT_EQ(arcpatch_result_event(result, count), nullptr);
  return copied.events;
}

std::vector<told_event> only(const std::vector<told_event>& told, const std::set<int>& kinds) {
  std::vector<told_event> found;
  for (const told_event& event : told) {
    if (kinds.count(event.kind) > 0) found.push_back(event);
  }
  return found;
}

class ApiKeptEvents : public ::testing::Test {
 protected:
  ApiKeptEvents() {
    write_file(archive_, original);
    fs::create_directory(edits_dir_);
    lay_out(edits_dir_, edits);
  }

  // A call of `mode` that keeps `kept` (nothing when empty), its callback logging in `log` when
  // given. The request is freed before the result is given: what the result keeps is its own.
  result_ptr called(arcpatch_mode mode, const std::vector<int>& kept, call_log* log,
                    const std::function<void(arcpatch_request*)>& more = {}) {
    return called_on(archive_, mode, kept, log, more);
  }

  result_ptr called_on(const fs::path& archive, arcpatch_mode mode, const std::vector<int>& kept,
                       call_log* log, const std::function<void(arcpatch_request*)>& more = {}) {
    request_ptr request = request_for(mode, archive, log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    arcpatch_request_set_patch(request.get(), patch_.string().c_str());
    if (!kept.empty()) {
      EXPECT_EQ(arcpatch_request_keep_events(request.get(), kept.data(), kept.size()), 0);
    }
    if (more) more(request.get());
    return run(request);
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
  fs::path patch_ = dir_ / "edits.arcpatch";
};

TEST_F(ApiKeptEvents, EveryKindKeptIsWhatTheCallbackWasToldInEveryMode) {
  // Make patch, list of the patch (its digest and strings), apply (verdicts), revert, patch,
  // list of the archive, extract, undo, a manifest, verify and status, and a compaction of what
  // a patch run left: each mode's events, every field.
  const fs::path manifest = dir_ / "game.apm";
  const std::vector<std::pair<arcpatch_mode, fs::path>> modes = {
      {ARCPATCH_MODE_MAKE_PATCH, archive_},    {ARCPATCH_MODE_LIST, patch_},
      {ARCPATCH_MODE_APPLY, archive_},         {ARCPATCH_MODE_REVERT, archive_},
      {ARCPATCH_MODE_PATCH, archive_},         {ARCPATCH_MODE_LIST, archive_},
      {ARCPATCH_MODE_UNDO, archive_},          {ARCPATCH_MODE_EXTRACT, archive_},
      {ARCPATCH_MODE_MAKE_MANIFEST, archive_}, {ARCPATCH_MODE_VERIFY, archive_},
      {ARCPATCH_MODE_STATUS, archive_},        {ARCPATCH_MODE_PATCH, archive_},
      {ARCPATCH_MODE_COMPACT, archive_}};
  std::set<int> kinds_seen;
  for (const auto& [mode_of_call, path] : modes) {
    const arcpatch_mode mode = mode_of_call;
    call_log log;
    result_ptr result = called_on(path, mode, every_kind(), &log, [&](arcpatch_request* request) {
      if (mode == ARCPATCH_MODE_EXTRACT) arcpatch_request_set_force(request, 1);
      if (mode == ARCPATCH_MODE_MAKE_MANIFEST || mode == ARCPATCH_MODE_VERIFY) {
        arcpatch_request_add_file(request, manifest.string().c_str());
      }
      if (mode == ARCPATCH_MODE_STATUS) arcpatch_request_add_file(request, patch_.string().c_str());
    });
    ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE)
        << mode << ": " << failure_text(result.get());
    EXPECT_EQ(arcpatch_result_events_complete(result.get()), 1);
    std::vector<told_event> kept = kept_in(result.get());
    EXPECT_FALSE(kept.empty()) << mode;
    EXPECT_TRUE(same_events(kept, log.events)) << mode;
    for (const told_event& event : kept) kinds_seen.insert(event.kind);
  }
  for (int kind : {ARCPATCH_EVENT_APPENDED, ARCPATCH_EVENT_MOVIE_ENTRY, ARCPATCH_EVENT_VERDICT,
                   ARCPATCH_EVENT_PATCH_LISTED, ARCPATCH_EVENT_EXTRACTED, ARCPATCH_EVENT_ADDED,
                   ARCPATCH_EVENT_LISTED_ENTRY, ARCPATCH_EVENT_UNDO_PLANNED,
                   ARCPATCH_EVENT_TAIL_CUT, ARCPATCH_EVENT_MANIFEST_WRITTEN,
                   ARCPATCH_EVENT_ARCHIVE_VERIFIED, ARCPATCH_EVENT_PATCH_STATUS,
                   ARCPATCH_EVENT_COMPACTION_PLANNED, ARCPATCH_EVENT_ENTRY_MOVED}) {
    EXPECT_EQ(kinds_seen.count(kind), 1u) << kind;
  }
}

TEST_F(ApiKeptEvents, TheStringsAreTheResultsUntilItIsFreed) {
  call_log log;
  result_ptr result = called(ARCPATCH_MODE_PATCH, {ARCPATCH_EVENT_APPENDED}, &log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  // The request and the mode's own strings are gone by now (a sanitizer sees a read of them).
  std::vector<told_event> kept = kept_in(result.get());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].entry, 1);
  EXPECT_EQ(kept[0].name, (edits_dir_ / raw_name(1)).string());
  EXPECT_EQ(kept[1].name, (edits_dir_ / raw_name(3)).string());
  EXPECT_TRUE(same_events(kept, log.of_kind(ARCPATCH_EVENT_APPENDED)));
}

TEST_F(ApiKeptEvents, OnlyTheKindsAskedForAreKeptWhateverTheCallbackIsTold) {
  call_log whole;
  ASSERT_EQ(arcpatch_result_status(called(ARCPATCH_MODE_PATCH, {}, &whole).get()), ARCPATCH_DONE);
  const std::set<int> asked = {ARCPATCH_EVENT_APPENDED, ARCPATCH_EVENT_MOVIE_ENTRY,
                               ARCPATCH_EVENT_RUN_STARTED};
  const std::vector<int> kept_kinds(asked.begin(), asked.end());
  // The callback told every kind, only one kind, or not set at all: the same events are kept.
  for (int told_kinds : {0, 1, 2}) {
    write_file(archive_, original);
    call_log log;
    result_ptr result = called(ARCPATCH_MODE_PATCH, kept_kinds, told_kinds == 2 ? nullptr : &log,
                               [&](arcpatch_request* request) {
                                 const int started = ARCPATCH_EVENT_RUN_STARTED;
                                 if (told_kinds == 1)
                                   arcpatch_request_set_event_kinds(request, &started, 1);
                               });
    ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
    EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
    EXPECT_TRUE(same_events(kept_in(result.get()), only(whole.events, asked))) << told_kinds;
    if (told_kinds == 1) {
      EXPECT_TRUE(same_events(log.events, only(whole.events, {ARCPATCH_EVENT_RUN_STARTED})));
    }
  }
}

TEST_F(ApiKeptEvents, NoneAreKeptUnlessAskedNorOfKindsNoLibraryKnows) {
  call_log log;
  result_ptr plain = called(ARCPATCH_MODE_PATCH, {}, &log);
  ASSERT_EQ(arcpatch_result_status(plain.get()), ARCPATCH_DONE);
  EXPECT_FALSE(log.events.empty());
  EXPECT_EQ(arcpatch_result_event_count(plain.get()), 0u);
  EXPECT_EQ(arcpatch_result_event(plain.get(), 0), nullptr);

  write_file(archive_, original);
  result_ptr unknown = called(ARCPATCH_MODE_PATCH, {-4, 0, 999, 1 << 20}, nullptr);
  ASSERT_EQ(arcpatch_result_status(unknown.get()), ARCPATCH_DONE);
  EXPECT_EQ(arcpatch_result_event_count(unknown.get()), 0u);

  // A count of 0 keeps none again.
  write_file(archive_, original);
  result_ptr reset = called(ARCPATCH_MODE_PATCH, {ARCPATCH_EVENT_APPENDED}, nullptr,
                            [](arcpatch_request* request) {
                              EXPECT_EQ(arcpatch_request_keep_events(request, nullptr, 0), 0);
                            });
  ASSERT_EQ(arcpatch_result_status(reset.get()), ARCPATCH_DONE);
  EXPECT_EQ(arcpatch_result_event_count(reset.get()), 0u);

  const int appended = ARCPATCH_EVENT_APPENDED;
  request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_);
  EXPECT_EQ(arcpatch_request_keep_events(request.get(), nullptr, 1), -1);
  EXPECT_EQ(arcpatch_request_keep_events(nullptr, &appended, 1), -1);
  EXPECT_EQ(arcpatch_result_event_count(nullptr), 0u);
  EXPECT_EQ(arcpatch_result_event(nullptr, 0), nullptr);
}

TEST_F(ApiKeptEvents, AFailedCallKeepsTheEventsToldBeforeItsFailure) {
  call_log log;
  log.stop_kind = ARCPATCH_EVENT_BEFORE_COMMIT;
  log.answer = 3;
  result_ptr result = called(ARCPATCH_MODE_PATCH, every_kind(), &log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + 3);
  EXPECT_EQ(read_file(archive_), original);
  std::vector<told_event> kept = kept_in(result.get());
  EXPECT_TRUE(same_events(kept, log.events));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().kind, ARCPATCH_EVENT_BEFORE_COMMIT);
}

}  // namespace
}  // namespace arcpatch::testing
