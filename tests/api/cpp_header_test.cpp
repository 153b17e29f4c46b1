#include <gtest/gtest.h>
#include <arcpatch.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/temp_dir.hpp"

// The C++ layer of include/arcpatch.hpp as its callers use it: owned requests and results,
// std::function callbacks, and an exception thrown by a callback, which must stop the mode and
// reach the caller without crossing the C library.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

class CppHeader : public ::testing::Test {
 protected:
  CppHeader() {
    write_file(archive_, original);
    for (const auto& [index, data] : edits) write_file(dir_ / raw_name(index), data);
  }

  client::request patch_request() {
    client::request patch(ARCPATCH_MODE_PATCH);
    patch.archive(archive_.string()).directory(dir_.path().string());
    return patch;
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
};

TEST_F(CppHeader, AMovedRequestRunsWithItsCallbacks) {
  std::vector<std::int32_t> appended;
  client::request first = patch_request();
  first.on_event([&](const arcpatch_event& event) {
    if (event.kind == ARCPATCH_EVENT_APPENDED) appended.push_back(event.entry);
    return 0;
  });
  client::request moved = std::move(first);
  client::result done = moved.document().run();
  ASSERT_TRUE(done.ok()) << done.failure()->message;
  EXPECT_FALSE(done.failure());
  EXPECT_EQ(appended, std::vector<std::int32_t>{1});
  EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
  ASSERT_TRUE(done.document());
  EXPECT_EQ(done.document()->front(), '{');

  // What is left behind runs as no request at all: a bad request, nothing touched.
  bytes after = read_file(archive_);
  client::result left = first.run();  // NOLINT(bugprone-use-after-move): on purpose
  EXPECT_EQ(left.status(), ARCPATCH_USAGE);
  ASSERT_TRUE(left.failure());
  EXPECT_EQ(left.failure()->kind, ARCPATCH_FAILURE_BAD_REQUEST);
  EXPECT_EQ(read_file(archive_), after);
}

TEST_F(CppHeader, AFailureIsCopiedOutWithItsEntries) {
  write_file(dir_ / "00003.raw", movie(9, 3));
  client::result refused = patch_request().run();
  EXPECT_EQ(refused.status(), ARCPATCH_REFUSED);
  ASSERT_TRUE(refused.failure());
  EXPECT_EQ(refused.failure()->kind, ARCPATCH_FAILURE_REFUSED);
  EXPECT_EQ(refused.failure()->file, (dir_ / "00003.raw").string());
  EXPECT_EQ(refused.failure()->entries, std::vector<std::int32_t>{3});
  EXPECT_EQ(read_file(archive_), original);
}

TEST_F(CppHeader, AnExceptionFromACallbackStopsTheModeAndReachesTheCaller) {
  client::request from_event = patch_request();
  from_event.on_event([](const arcpatch_event& event) -> int {
    if (event.kind == ARCPATCH_EVENT_BEFORE_COMMIT) throw std::runtime_error("from the event");
    return 0;
  });
  EXPECT_THROW(from_event.run(), std::runtime_error);
  EXPECT_EQ(read_file(archive_), original);

  client::request from_progress = patch_request();
  from_progress.on_progress([](const arcpatch_progress& progress) {
    if (progress.phase == ARCPATCH_PHASE_PLACING) throw std::runtime_error("from the progress");
  });
  EXPECT_THROW(from_progress.run(), std::runtime_error);
  EXPECT_EQ(read_file(archive_), original);

  // Nothing is left of it for the next run.
  client::request again = patch_request();
  EXPECT_TRUE(again.run().ok());
}

// The last progress of a manifest's reading comes after the last bytes are read: its exception
// still stops the making before anything is written.
TEST_F(CppHeader, AnExceptionFromTheLastProgressOfAManifestLeavesNoManifest) {
  const fs::path manifest = dir_ / "game.manifest";
  client::request make(ARCPATCH_MODE_MAKE_MANIFEST);
  make.archive(archive_.string()).add_file(manifest.string());
  make.on_progress([](const arcpatch_progress& progress) {
    if (progress.phase == ARCPATCH_PHASE_MAKING && progress.bytes_total > 0 &&
        progress.bytes_done == progress.bytes_total) {
      throw std::runtime_error("from the last progress");
    }
  });
  EXPECT_THROW(make.run(), std::runtime_error);
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_EQ(read_file(archive_), original);
}

TEST_F(CppHeader, ACancelGivesItsNumber) {
  client::result stopped = patch_request().on_cancel([] { return 2; }).run();
  EXPECT_EQ(stopped.status(), ARCPATCH_STOPPED + 2);
  EXPECT_EQ(stopped.failure()->stop, 2);
  EXPECT_EQ(read_file(archive_), original);
}

// The kinds told and the kinds kept are apart: the callback hears only its kinds, the result keeps
// its own, readable after the call.
TEST_F(CppHeader, TheEventsToldAndTheEventsKeptAreTheKindsAskedFor) {
  std::vector<int> told;
  client::request patch = patch_request();
  patch.event_kinds({ARCPATCH_EVENT_REPLACEMENT_OPENED})
      .keep_events({ARCPATCH_EVENT_APPENDED, ARCPATCH_EVENT_MOVIE_ENTRY})
      .on_event([&](const arcpatch_event& event) {
        told.push_back(event.kind);
        return 0;
      });
  client::result done = patch.run();
  ASSERT_TRUE(done.ok()) << done.failure()->message;
  EXPECT_EQ(told, (std::vector<int>{ARCPATCH_EVENT_REPLACEMENT_OPENED,
                                    ARCPATCH_EVENT_REPLACEMENT_OPENED}));
  std::vector<std::pair<int, std::int32_t>> kept;
  for (std::size_t at = 0; at < done.event_count(); ++at) {
    kept.emplace_back(done.event(at)->kind, done.event(at)->entry);
  }
  EXPECT_EQ(kept, (std::vector<std::pair<int, std::int32_t>>{{ARCPATCH_EVENT_APPENDED, 1},
                                                             {ARCPATCH_EVENT_MOVIE_ENTRY, 2}}));
  EXPECT_EQ(done.event(done.event_count()), nullptr);
  EXPECT_TRUE(done.events_complete());

  // No kinds: every kind told again, none kept.
  told.clear();
  write_file(archive_, original);
  client::result again = patch.event_kinds({}).keep_events({}).run();
  ASSERT_TRUE(again.ok()) << again.failure()->message;
  EXPECT_GT(told.size(), 2U);
  EXPECT_EQ(again.event_count(), 0U);
}

// The calls before a run: the check of the handles kept out, whose failure lists them, the
// caller's own refusal, and the opening of the document.
TEST_F(CppHeader, TheCallsBeforeARunGiveResultsAsARunDoes) {
  std::FILE* log = std::fopen((dir_ / "00001.raw").string().c_str(), "ab");
  ASSERT_NE(log, nullptr);
  client::request patch = patch_request();
  patch.document();
  EXPECT_FALSE(patch.check_kept_out());
  patch.keep_out(handle_of(log), "the log");
  std::optional<client::result> refused = patch.check_kept_out();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), ARCPATCH_REFUSED);
  ASSERT_TRUE(refused->failure());
  EXPECT_EQ(refused->failure()->message, "the log is a replacement file");
  EXPECT_EQ(refused->failure()->kept_out, std::vector<std::intptr_t>{handle_of(log)});
  std::fclose(log);

  const std::string opening = patch.document_opening();
  client::result usage = patch.refuse(ARCPATCH_FAILURE_BAD_REQUEST, "", "no such option");
  EXPECT_EQ(usage.status(), ARCPATCH_USAGE);
  EXPECT_EQ(usage.failure()->message, "no such option");
  ASSERT_TRUE(usage.document());
  EXPECT_EQ(usage.document()->substr(0, opening.size()), opening);
  EXPECT_EQ(read_file(archive_), original);
}

}  // namespace
}  // namespace arcpatch::testing
