#include <arcpatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/temp_dir.hpp"

// What stops a call, through the C API: a bad request, the cancel callback, an event callback
// that refuses, a handle of the caller's that a mode would write into. Each leaves the archive
// as it was; and calls on two archives may run at once.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

class ApiSafeguards : public ::testing::Test {
 protected:
  ApiSafeguards() {
    write_file(archive_, original);
    fs::create_directory(edits_dir_);
    lay_out(edits_dir_, edits);
  }

  request_ptr patch_request(call_log* log = nullptr) {
    request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_, log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    return request;
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
};

std::string message_of(const result_ptr& result) {
  return arcpatch_failure_message(arcpatch_result_failure(result.get()));
}

std::string file_of(const result_ptr& result) {
  return arcpatch_failure_file(arcpatch_result_failure(result.get()));
}

struct bad_request_case {
  const char* name;
  std::function<request_ptr(const fs::path& archive)> make;
};

TEST_F(ApiSafeguards, ABadRequestIsAUsageErrorThatChangesNothing) {
  const std::vector<bad_request_case> cases = {
      {"no archive",
       [](const fs::path&) { return request_ptr(arcpatch_request_new(ARCPATCH_MODE_PATCH)); }},
      {"a mode the library does not know",
       [](const fs::path& archive) {
         return request_for(static_cast<arcpatch_mode>(99), archive);
       }},
      {"an apply without a patch",
       [](const fs::path& archive) { return request_for(ARCPATCH_MODE_APPLY, archive); }},
      {"a patch made without its file",
       [](const fs::path& archive) { return request_for(ARCPATCH_MODE_MAKE_PATCH, archive); }},
      {"an entry past the table",
       [](const fs::path& archive) {
         request_ptr request = request_for(ARCPATCH_MODE_EXTRACT, archive);
         const std::int32_t past[] = {4};
         arcpatch_request_set_entries(request.get(), past, 1);
         return request;
       }},
  };
  for (const bad_request_case& c : cases) {
    result_ptr result = run(c.make(archive_));
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_USAGE) << c.name;
    EXPECT_EQ(arcpatch_failure_kind_of(arcpatch_result_failure(result.get())),
              ARCPATCH_FAILURE_BAD_REQUEST)
        << c.name;
    EXPECT_FALSE(message_of(result).empty()) << c.name;
    EXPECT_EQ(read_file(archive_), original) << c.name;
  }
  EXPECT_EQ(directory_contents(dir_.path()).size(), 2u);  // the archive and the edits' folder
  result_ptr none(arcpatch_run(nullptr));
  EXPECT_EQ(arcpatch_result_status(none.get()), ARCPATCH_USAGE);
}

TEST(ApiRequest, ASetterRefusesWhatIsNotAValueAndKeepsWhatItHad) {
  EXPECT_EQ(arcpatch_request_set_archive(nullptr, "game.arc"), -1);
  request_ptr request(arcpatch_request_new(ARCPATCH_MODE_EXTRACT));
  EXPECT_EQ(arcpatch_request_set_archive(request.get(), nullptr), -1);
  EXPECT_EQ(arcpatch_request_set_entries(request.get(), nullptr, 2), -1);
  EXPECT_EQ(arcpatch_request_keep_out(request.get(), 1, nullptr), -1);
  EXPECT_EQ(arcpatch_request_set_entries(request.get(), nullptr, 0), 0);
  // The archive was never set: still a bad request.
  result_ptr result = run(request);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_USAGE);
}

// The request holds copies: what the caller passed may change or go once a setter returns.
TEST_F(ApiSafeguards, ARequestKeepsCopiesAndRunsAgain) {
  std::string path = archive_.string();
  request_ptr request(arcpatch_request_new(ARCPATCH_MODE_LIST));
  arcpatch_request_set_archive(request.get(), path.c_str());
  path.assign(path.size(), 'x');
  for (int time = 0; time < 2; ++time) {
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  }
}

struct cancel_state {
  int asked = 0;
  int stop_at = 1;  // the ask that stops
  int number = 2;
};

int cancel_at(void* user) {
  auto& state = *static_cast<cancel_state*>(user);
  return ++state.asked >= state.stop_at ? state.number : 0;
}

TEST_F(ApiSafeguards, ACancelStopsEachModeWith128PlusItsNumberAndTheArchiveAsItWas) {
  ASSERT_EQ(arcpatch_result_status(run(patch_request()).get()), ARCPATCH_DONE);
  const bytes patched = read_file(archive_);
  for (int stop_at : {1, 2, 3}) {
    for (arcpatch_mode mode : {ARCPATCH_MODE_PATCH, ARCPATCH_MODE_UNDO, ARCPATCH_MODE_EXTRACT}) {
      cancel_state state{0, stop_at, 15};
      fs::path out = dir_ / "out";
      fs::create_directories(out);
      request_ptr request = request_for(mode, archive_);
      arcpatch_request_set_directory(
          request.get(), (mode == ARCPATCH_MODE_EXTRACT ? out : edits_dir_).string().c_str());
      arcpatch_request_set_cancel(request.get(), cancel_at, &state);
      result_ptr result = run(request);
      // Every mode asks at least once; past that, one that asked fewer times ran to its end.
      ASSERT_TRUE(stop_at > 1 || state.asked == 1) << "mode " << mode;
      if (state.asked < stop_at) continue;
      ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + 15)
          << "mode " << mode << " at ask " << stop_at << ": " << failure_text(result.get());
      const arcpatch_failure* failure = arcpatch_result_failure(result.get());
      EXPECT_EQ(arcpatch_failure_kind_of(failure), ARCPATCH_FAILURE_STOPPED);
      EXPECT_EQ(arcpatch_failure_stop(failure), 15);
      EXPECT_EQ(file_of(result), archive_.string());
      EXPECT_EQ(message_of(result), "interrupted; nothing was changed");
      EXPECT_EQ(read_file(archive_), patched) << "mode " << mode;
      EXPECT_TRUE(directory_contents(out).empty()) << "mode " << mode;
    }
  }
}

// Making, applying and listing ask too: the first ask that stops leaves no patch file, no staged
// data and the archive as it was; a listing, which changes nothing, is stopped once it is read.
TEST_F(ApiSafeguards, ACancelStopsAMakingAnApplyAndAListing) {
  fs::path patch = dir_ / "edits.arcpatch";
  fs::path made = dir_ / "made.arcpatch";
  request_ptr make = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_);
  arcpatch_request_set_directory(make.get(), edits_dir_.string().c_str());
  arcpatch_request_set_patch(make.get(), made.string().c_str());
  ASSERT_EQ(arcpatch_result_status(run(make).get()), ARCPATCH_DONE);
  file_set folder = directory_contents(dir_.path());
  const std::vector<std::pair<arcpatch_mode, const fs::path*>> cases = {
      {ARCPATCH_MODE_MAKE_PATCH, &patch},
      {ARCPATCH_MODE_APPLY, &made},
      {ARCPATCH_MODE_LIST, &made}};
  for (const auto& [mode, patch_path] : cases) {
    cancel_state state{0, 1, 3};
    request_ptr request = request_for(mode, archive_);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    arcpatch_request_set_patch(request.get(), patch_path->string().c_str());
    arcpatch_request_set_cancel(request.get(), cancel_at, &state);
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + 3)
        << "mode " << mode << ": " << failure_text(result.get());
    EXPECT_EQ(arcpatch_failure_stop(arcpatch_result_failure(result.get())), 3);
    EXPECT_EQ(directory_contents(dir_.path()), folder) << "mode " << mode;
  }
}

// A callback that says 0, or a negative number, asks for no stop.
TEST_F(ApiSafeguards, ACancelThatSaysNoStopsNothing) {
  for (int number : {0, -1}) {
    write_file(archive_, original);
    cancel_state state{0, 1, number};
    request_ptr request = patch_request();
    arcpatch_request_set_cancel(request.get(), cancel_at, &state);
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
    EXPECT_GT(state.asked, 0);
    EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
  }
}

// The flag stops a mode as the callback's answer would, and is read before the callback is
// asked: a flag at 0 leaves the stop to the callback, one above 0 needs none.
TEST_F(ApiSafeguards, ACancelFlagStopsAsTheCallbackWouldAndIsReadFirst) {
  struct flag_case {
    int flag;
    int callback_answer;
    int status;
    bool callback_asked;
  };
  for (flag_case c :
       {flag_case{9, 4, ARCPATCH_STOPPED + 9, false}, flag_case{0, 4, ARCPATCH_STOPPED + 4, true},
        flag_case{-1, 0, ARCPATCH_DONE, true}}) {
    write_file(archive_, original);
    volatile int flag = c.flag;
    cancel_state state{0, 1, c.callback_answer};
    request_ptr request = patch_request();
    arcpatch_request_set_cancel(request.get(), cancel_at, &state);
    ASSERT_EQ(arcpatch_request_set_cancel_flag(request.get(), &flag), 0);
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), c.status)
        << "flag " << c.flag << ": " << failure_text(result.get());
    EXPECT_EQ(state.asked > 0, c.callback_asked) << "flag " << c.flag;
    EXPECT_EQ(read_file(archive_),
              c.status == ARCPATCH_DONE ? expected_patch(original, edits) : original);
  }
}

TEST_F(ApiSafeguards, AnEventCallbackThatRefusesAtBeforeCommitLeavesTheArchive) {
  call_log log;
  log.stop_kind = ARCPATCH_EVENT_BEFORE_COMMIT;
  log.answer = 1;
  log.refuse_file = "standard output";
  log.refuse_message = "cannot write: Broken pipe";
  result_ptr result = run(patch_request(&log));
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(arcpatch_failure_kind_of(arcpatch_result_failure(result.get())),
            ARCPATCH_FAILURE_REFUSED);
  EXPECT_EQ(file_of(result), "standard output");
  EXPECT_EQ(message_of(result), "cannot write: Broken pipe");
  EXPECT_EQ(read_file(archive_), original);
  EXPECT_TRUE(log.of_kind(ARCPATCH_EVENT_REWRITING).empty());
}

struct stopping_event {
  arcpatch_mode mode;
  int kind;
};

// Without a refusal set, the answer stops the mode as a cancel with that number would, at every
// kind that says so: nothing is left of what the mode was making.
TEST_F(ApiSafeguards, AnEventCallbackThatAnswersNonZeroStopsAtEachKindThatSaysSo) {
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  write_file(out / "00003.raw", text_bytes("edited"));
  fs::path patch = dir_ / "edits.arcpatch";
  request_ptr make = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_);
  arcpatch_request_set_directory(make.get(), edits_dir_.string().c_str());
  arcpatch_request_set_patch(make.get(), patch.string().c_str());
  ASSERT_EQ(arcpatch_result_status(run(make).get()), ARCPATCH_DONE);
  const std::vector<stopping_event> cases = {
      {ARCPATCH_MODE_PATCH, ARCPATCH_EVENT_ARCHIVE_OPENED},
      {ARCPATCH_MODE_PATCH, ARCPATCH_EVENT_BEFORE_COMMIT},
      {ARCPATCH_MODE_LIST, ARCPATCH_EVENT_ARCHIVE_OPENED},
      {ARCPATCH_MODE_EXTRACT, ARCPATCH_EVENT_FILE_EXISTS},
      {ARCPATCH_MODE_EXTRACT, ARCPATCH_EVENT_BEFORE_COMMIT},
      {ARCPATCH_MODE_MAKE_PATCH, ARCPATCH_EVENT_PATCH_WRITTEN},
      {ARCPATCH_MODE_APPLY, ARCPATCH_EVENT_ARCHIVE_OPENED},
      {ARCPATCH_MODE_APPLY, ARCPATCH_EVENT_BEFORE_COMMIT},  // its staged data taken away too
  };
  file_set folder = directory_contents(dir_.path());
  for (const stopping_event& c : cases) {
    call_log log;
    log.stop_kind = c.kind;
    log.answer = 7;
    request_ptr request = request_for(c.mode, archive_, &log);
    arcpatch_request_set_directory(
        request.get(), (c.mode == ARCPATCH_MODE_EXTRACT ? out : edits_dir_).string().c_str());
    arcpatch_request_set_patch(request.get(), patch.string().c_str());
    arcpatch_request_set_force(request.get(), 1);
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + 7)
        << "mode " << c.mode << ", event " << c.kind << ": " << failure_text(result.get());
    EXPECT_EQ(log.stop_kind, 0) << "no event of kind " << c.kind;
    EXPECT_EQ(directory_contents(dir_.path()), folder) << "mode " << c.mode << ", event " << c.kind;
  }
}

TEST_F(ApiSafeguards, AHandleKeptOutThatIsTheArchiveOrItsJournalRefusesTheMode) {
  std::FILE* log_file = std::fopen(archive_.string().c_str(), "rb");
  ASSERT_NE(log_file, nullptr);
  for (arcpatch_mode mode : {ARCPATCH_MODE_PATCH, ARCPATCH_MODE_LIST, ARCPATCH_MODE_UNDO}) {
    call_log log;
    request_ptr request = request_for(mode, archive_, &log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    arcpatch_request_keep_out(request.get(), handle_of(log_file), "the log");
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED) << "mode " << mode;
    EXPECT_EQ(file_of(result), archive_.string());
    EXPECT_EQ(message_of(result), "the log is the archive itself");
    EXPECT_TRUE(log.of_kind(ARCPATCH_EVENT_ARCHIVE_OPENED).empty());
    EXPECT_EQ(read_file(archive_), original);
  }
  std::fclose(log_file);

  ASSERT_EQ(arcpatch_result_status(run(patch_request()).get()), ARCPATCH_DONE);
  const bytes patched = read_file(archive_);
  fs::path journal = dir_ / "game.arc.arcpatch-journal";
  std::FILE* journal_file = std::fopen(journal.string().c_str(), "rb");
  ASSERT_NE(journal_file, nullptr);
  request_ptr undo = request_for(ARCPATCH_MODE_UNDO, archive_);
  arcpatch_request_keep_out(undo.get(), handle_of(journal_file), "standard error");
  result_ptr result = run(undo);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(message_of(result), "standard error is the archive's journal");
  EXPECT_EQ(read_file(archive_), patched);
  std::fclose(journal_file);
}

// Every handle is looked at before the refusal: the caller learns each one that it must stop
// writing to, while the message names the first.
TEST_F(ApiSafeguards, ARefusalForHandlesKeptOutGivesEachOneThatIsAFileOfTheMode) {
  fs::path elsewhere = dir_ / "other.log";
  write_file(elsewhere, text_bytes("log"));
  std::FILE* other_log = std::fopen(elsewhere.string().c_str(), "rb");
  std::FILE* first = std::fopen(archive_.string().c_str(), "rb");
  std::FILE* second = std::fopen(archive_.string().c_str(), "rb");
  ASSERT_TRUE(other_log != nullptr && first != nullptr && second != nullptr);
  request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_);
  arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
  arcpatch_request_keep_out(request.get(), handle_of(other_log), "the other log");
  arcpatch_request_keep_out(request.get(), handle_of(first), "standard output");
  arcpatch_request_keep_out(request.get(), handle_of(second), "standard error");
  result_ptr result = run(request);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(message_of(result), "standard output is the archive itself");
  const arcpatch_failure* failure = arcpatch_result_failure(result.get());
  ASSERT_EQ(arcpatch_failure_kept_out_count(failure), 2u);
  EXPECT_EQ(arcpatch_failure_kept_out(failure, 0), handle_of(first));
  EXPECT_EQ(arcpatch_failure_kept_out(failure, 1), handle_of(second));
  EXPECT_EQ(arcpatch_failure_kept_out(failure, 2), -1);
  EXPECT_EQ(read_file(archive_), original);
  for (std::FILE* file : {other_log, first, second}) std::fclose(file);

  // Any other failure names no handle.
  request_ptr undo = request_for(ARCPATCH_MODE_UNDO, archive_);
  result_ptr refused = run(undo);
  ASSERT_EQ(arcpatch_result_status(refused.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(arcpatch_failure_kept_out_count(arcpatch_result_failure(refused.get())), 0u);
}

// An undo is planned before it puts anything back: a caller whose own output failed stops it
// there, with the archive as the run left it.
TEST_F(ApiSafeguards, AnUndoStoppedAtItsPlanLeavesTheRunStanding) {
  ASSERT_EQ(arcpatch_result_status(run(patch_request()).get()), ARCPATCH_DONE);
  const bytes patched = read_file(archive_);
  for (bool refuse : {false, true}) {
    call_log log;
    log.stop_kind = ARCPATCH_EVENT_UNDO_PLANNED;
    log.answer = 5;
    if (refuse) {
      log.refuse_file = "standard output";
      log.refuse_message = "cannot write: No space left on device";
    }
    result_ptr result = run(request_for(ARCPATCH_MODE_UNDO, archive_, &log));
    EXPECT_EQ(log.stop_kind, 0) << "no plan told";
    EXPECT_EQ(arcpatch_result_status(result.get()),
              refuse ? ARCPATCH_REFUSED : ARCPATCH_STOPPED + 5)
        << failure_text(result.get());
    if (refuse) {
      EXPECT_EQ(file_of(result), "standard output");
    }
    EXPECT_EQ(read_file(archive_), patched);
  }
  ASSERT_EQ(arcpatch_result_status(run(request_for(ARCPATCH_MODE_UNDO, archive_)).get()),
            ARCPATCH_DONE);
  EXPECT_EQ(read_file(archive_), original);
}

TEST_F(ApiSafeguards, AHandleKeptOutThatIsAFileTheExtractionReplacesRefusesIt) {
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  write_file(out / "00002.raw", text_bytes("edited"));
  std::FILE* kept = std::fopen((out / "00002.raw").string().c_str(), "ab");
  ASSERT_NE(kept, nullptr);
  std::FILE* elsewhere = std::fopen((dir_ / "other.log").string().c_str(), "ab");
  ASSERT_NE(elsewhere, nullptr);
  request_ptr request = request_for(ARCPATCH_MODE_EXTRACT, archive_);
  arcpatch_request_set_directory(request.get(), out.string().c_str());
  arcpatch_request_set_force(request.get(), 1);
  arcpatch_request_keep_out(request.get(), handle_of(elsewhere), "the other log");
  arcpatch_request_keep_out(request.get(), handle_of(kept), "standard output");
  result_ptr result = run(request);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(file_of(result), (out / "00002.raw").string());
  EXPECT_EQ(message_of(result), "standard output is this file");
  EXPECT_EQ(directory_contents(out), (file_set{{"00002.raw", text_bytes("edited")}}));
  std::fclose(kept);

  // A handle on another file lets the mode be.
  request_ptr other = request_for(ARCPATCH_MODE_EXTRACT, archive_);
  arcpatch_request_set_directory(other.get(), out.string().c_str());
  arcpatch_request_set_force(other.get(), 1);
  arcpatch_request_keep_out(other.get(), handle_of(elsewhere), "the other log");
  result_ptr done = run(other);
  EXPECT_EQ(arcpatch_result_status(done.get()), ARCPATCH_DONE) << failure_text(done.get());
  EXPECT_EQ(directory_contents(out), expected_extraction(original));
  std::fclose(elsewhere);
}

TEST_F(ApiSafeguards, AHandleKeptOutThatIsThePatchToReplaceRefusesTheMaking) {
  fs::path patch = dir_ / "edits.arcpatch";
  write_file(patch, text_bytes("an old log"));
  std::FILE* kept = std::fopen(patch.string().c_str(), "ab");
  ASSERT_NE(kept, nullptr);
  request_ptr request = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_);
  arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
  arcpatch_request_set_patch(request.get(), patch.string().c_str());
  arcpatch_request_set_force(request.get(), 1);
  arcpatch_request_keep_out(request.get(), handle_of(kept), "the log");
  result_ptr result = run(request);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(file_of(result), patch.string());
  EXPECT_EQ(message_of(result), "the log is this file");
  EXPECT_EQ(read_file(patch), text_bytes("an old log"));
  std::fclose(kept);
}

// Before a call, the handles are looked at against every file the mode would read or write, as
// the names lead to them now; nothing of the mode runs.
TEST_F(ApiSafeguards, AHandleKeptOutIsCheckedAgainstTheModesFilesBeforeTheCall) {
  fs::path patch = dir_ / "edits.arcpatch";
  write_file(patch, text_bytes("not yet a patch"));
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  write_file(out / "00002.raw", text_bytes("edited"));
  struct check_case {
    arcpatch_mode mode;
    fs::path kept;
    std::string file;
    std::string message;
  };
  const std::vector<check_case> cases = {
      {ARCPATCH_MODE_PATCH, edits_dir_ / "00002.raw", (edits_dir_ / "00002.raw").string(),
       "standard output is a replacement file"},
      {ARCPATCH_MODE_MAKE_PATCH, edits_dir_ / "00001.raw", (edits_dir_ / "00001.raw").string(),
       "standard output is a replacement file"},
      {ARCPATCH_MODE_APPLY, patch, patch.string(), "standard output is the patch file"},
      {ARCPATCH_MODE_EXTRACT, out / "00002.raw", (out / "00002.raw").string(),
       "standard output is this file"},
      {ARCPATCH_MODE_UNDO, archive_, archive_.string(), "standard output is the archive itself"},
  };
  for (const check_case& c : cases) {
    std::FILE* kept = std::fopen(c.kept.string().c_str(), "ab");
    ASSERT_NE(kept, nullptr);
    call_log log;
    request_ptr request = request_for(c.mode, archive_, &log);
    arcpatch_request_set_directory(
        request.get(), (c.mode == ARCPATCH_MODE_EXTRACT ? out : edits_dir_).string().c_str());
    arcpatch_request_set_patch(request.get(), patch.string().c_str());
    arcpatch_request_set_document(request.get(), 1);
    arcpatch_request_keep_out(request.get(), handle_of(kept), "standard output");
    result_ptr result(arcpatch_check_kept_out(request.get()));
    ASSERT_NE(result, nullptr) << "mode " << c.mode;
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
    EXPECT_EQ(file_of(result), c.file);
    EXPECT_EQ(message_of(result), c.message);
    const arcpatch_failure* failure = arcpatch_result_failure(result.get());
    ASSERT_EQ(arcpatch_failure_kept_out_count(failure), 1u);
    EXPECT_EQ(arcpatch_failure_kept_out(failure, 0), handle_of(kept));
    const char* document = arcpatch_result_document(result.get());
    ASSERT_NE(document, nullptr);
    EXPECT_NE(std::string(document).find(c.message), std::string::npos) << document;
    EXPECT_TRUE(log.events.empty() && log.progress.empty()) << "mode " << c.mode;
    std::fclose(kept);
  }
  EXPECT_EQ(read_file(archive_), original);

  // A handle elsewhere, or none at all: nothing to refuse.
  fs::path elsewhere = dir_ / "log";
  std::FILE* log_file = std::fopen(elsewhere.string().c_str(), "ab");
  ASSERT_NE(log_file, nullptr);
  request_ptr request = patch_request();
  EXPECT_EQ(arcpatch_check_kept_out(request.get()), nullptr);
  arcpatch_request_keep_out(request.get(), handle_of(log_file), "the log");
  EXPECT_EQ(arcpatch_check_kept_out(request.get()), nullptr);
  std::fclose(log_file);
}

// A request its caller found wrong ends as a run refused for it would, document included.
TEST_F(ApiSafeguards, ARequestItsCallerRefusesEndsAsARefusedRunWould) {
  request_ptr usage = request_for(ARCPATCH_MODE_APPLY, archive_);
  arcpatch_request_set_document(usage.get(), 1);
  result_ptr bad(arcpatch_refuse(usage.get(), ARCPATCH_FAILURE_BAD_REQUEST, nullptr, "no PATCH"));
  EXPECT_EQ(arcpatch_result_status(bad.get()), ARCPATCH_USAGE);
  EXPECT_EQ(arcpatch_failure_kind_of(arcpatch_result_failure(bad.get())),
            ARCPATCH_FAILURE_BAD_REQUEST);
  EXPECT_EQ(file_of(bad), "");
  EXPECT_EQ(message_of(bad), "no PATCH");
  std::string document = arcpatch_result_document(bad.get());
  const std::string opening = arcpatch_request_document_opening(usage.get());
  EXPECT_EQ(document.substr(0, opening.size()), opening);
  EXPECT_NE(document.find("\"mode\":\"apply\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"status\":2"), std::string::npos) << document;
  EXPECT_NE(document.find("\"message\":\"no PATCH\""), std::string::npos) << document;

  request_ptr unknown(arcpatch_request_new(ARCPATCH_MODE_MAX_ENUM));
  arcpatch_request_set_document(unknown.get(), 1);
  result_ptr refused(arcpatch_refuse(unknown.get(), ARCPATCH_FAILURE_STOPPED, "log", "full"));
  EXPECT_EQ(arcpatch_result_status(refused.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(arcpatch_failure_kind_of(arcpatch_result_failure(refused.get())),
            ARCPATCH_FAILURE_REFUSED);
  EXPECT_EQ(file_of(refused), "log");
  std::string unknown_document = arcpatch_result_document(refused.get());
  EXPECT_NE(unknown_document.find("\"mode\":null"), std::string::npos) << unknown_document;
  EXPECT_NE(unknown_document.find("\"archive\":null"), std::string::npos) << unknown_document;
  EXPECT_EQ(read_file(archive_), original);
}

// Each thread patches its own archive and takes the run back, over and over, while the other
// does the same: each sees only its own events, and each archive ends as the model says.
TEST(ApiThreads, CallsOnTwoArchivesRunAtOnce) {
  constexpr int rounds = 25;
  struct worker {
    temp_dir dir;
    bytes archive = four_small_entries(700);
    std::map<std::int32_t, bytes> replacements;
    int failures = 0;
    int wrong_events = 0;
  };
  worker workers[2];
  workers[0].replacements = {{0, pattern(5000, 4)}, {2, movie(50, 5)}};
  workers[1].replacements = {{1, pattern(7000, 6)}, {3, pattern(3, 7)}};
  auto work = [&](worker& w) {
    fs::path archive = w.dir / "game.arc";
    write_file(archive, w.archive);
    lay_out(w.dir.path(), w.replacements);
    for (int round = 0; round < rounds; ++round) {
      call_log log;
      request_ptr patch = request_for(ARCPATCH_MODE_PATCH, archive, &log);
      arcpatch_request_set_directory(patch.get(), w.dir.path().string().c_str());
      if (arcpatch_result_status(run(patch).get()) != ARCPATCH_DONE) ++w.failures;
      if (read_file(archive) != expected_patch(w.archive, w.replacements)) ++w.failures;
      for (const told_event& event : log.of_kind(ARCPATCH_EVENT_REPLACEMENT_OPENED)) {
        if (w.replacements.count(event.entry) == 0) ++w.wrong_events;
      }
      if (arcpatch_result_status(run(request_for(ARCPATCH_MODE_UNDO, archive)).get()) !=
          ARCPATCH_DONE) {
        ++w.failures;
      }
      if (read_file(archive) != w.archive) ++w.failures;
    }
  };
  std::thread first(work, std::ref(workers[0]));
  std::thread second(work, std::ref(workers[1]));
  first.join();
  second.join();
  for (const worker& w : workers) {
    EXPECT_EQ(w.failures, 0);
    EXPECT_EQ(w.wrong_events, 0);
  }
}

#ifndef _WIN32
// Ends the process where a power cut could: the movie about to go over its old data, the
// journal holding what it overwrites.
int cut_off_at_rewrite(const arcpatch_event* event, void*) {
  if (event->kind == ARCPATCH_EVENT_REWRITING) ::_exit(0);
  return 0;
}

// The next call plays the journal back first, and says what it did before it goes on.
TEST_F(ApiSafeguards, ARunCutOffIsTakenBackByTheNextAndTheEventsSaySo) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    request_ptr request = patch_request();
    arcpatch_request_set_events(request.get(), cut_off_at_rewrite, nullptr);
    arcpatch_run(request.get());
    ::_exit(1);  // the run was never cut off
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(read_file(archive_), original);

  result_ptr listed = run(request_for(ARCPATCH_MODE_LIST, archive_));
  EXPECT_EQ(arcpatch_result_status(listed.get()), ARCPATCH_REFUSED);  // a listing recovers nothing

  call_log log;
  result_ptr result = run(patch_request(&log));
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  EXPECT_EQ(log.of_kind(ARCPATCH_EVENT_RECOVERING).size(), 1u);
  std::vector<told_event> recovered = log.of_kind(ARCPATCH_EVENT_RECOVERED);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].recovery, ARCPATCH_RECOVERY_UNDID_RUN);
  EXPECT_EQ(log.progress.front().phase, ARCPATCH_PHASE_STARTING);
  EXPECT_NE(
      std::find_if(log.progress.begin(), log.progress.end(),
                   [](const arcpatch_progress& p) { return p.phase == ARCPATCH_PHASE_RECOVERING; }),
      log.progress.end());
  EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
}
#endif

struct nested_call {
  fs::path archive;
  fs::path edits;
  int status = -1;
  std::string message{};
};

// At the outer run's BEFORE_COMMIT, a run of its own on the same archive, and a refusal set for
// the outer event after it: the inner call must neither see nor take the outer one's refusal.
int run_nested(const arcpatch_event* event, void* user) {
  if (event->kind != ARCPATCH_EVENT_BEFORE_COMMIT) return 0;
  auto& nested = *static_cast<nested_call*>(user);
  request_ptr inner = request_for(ARCPATCH_MODE_PATCH, nested.archive);
  arcpatch_request_set_directory(inner.get(), nested.edits.string().c_str());
  result_ptr result = run(inner);
  nested.status = arcpatch_result_status(result.get());
  nested.message = arcpatch_failure_message(arcpatch_result_failure(result.get()));
  arcpatch_event_refuse(event, "outer", "refused after the inner call");
  return 1;
}

// Two calls on one archive meet its lock as two processes do, even on one thread.
TEST_F(ApiSafeguards, ACallOnAnArchiveThatAnotherCallHoldsIsRefused) {
  nested_call nested{archive_, edits_dir_};
  request_ptr outer = patch_request();
  arcpatch_request_set_events(outer.get(), run_nested, &nested);
  result_ptr result = run(outer);
  EXPECT_EQ(nested.status, ARCPATCH_REFUSED);
  EXPECT_EQ(nested.message, "in use by another run of arcpatch");
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(file_of(result), "outer");
  EXPECT_EQ(read_file(archive_), original);
}

bytes entry_data(const bytes& archive, std::int32_t index) {
  record_spec record = record_at(archive, index);
  return bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
}

// Two archives in one folder, where each apply stages its new data and sweeps what killed ones
// left: each thread applies its own patch and reverts it, over and over, beside the other.
TEST(ApiThreads, AppliesAndRevertsOfTwoArchivesInOneFolderRunAtOnce) {
  constexpr int rounds = 10;
  temp_dir dir;
  struct worker {
    std::string name;
    std::map<std::int32_t, bytes> replacements;
    int failures = 0;
  };
  worker workers[2] = {{"a", {{1, pattern(4000, 8)}, {2, movie(40, 9)}}, 0},
                       {"b", {{0, pattern(6000, 10)}, {3, pattern(20, 11)}}, 0}};
  for (worker& w : workers) {
    fs::path edits = dir / (w.name + "-edits");
    fs::create_directory(edits);
    lay_out(edits, w.replacements);
    write_file(dir / (w.name + ".arc"), original);
    request_ptr make = request_for(ARCPATCH_MODE_MAKE_PATCH, dir / (w.name + ".arc"));
    arcpatch_request_set_directory(make.get(), edits.string().c_str());
    arcpatch_request_set_patch(make.get(), (dir / (w.name + ".arcpatch")).string().c_str());
    ASSERT_EQ(arcpatch_result_status(run(make).get()), ARCPATCH_DONE);
  }
  auto work = [&](worker& w) {
    fs::path archive = dir / (w.name + ".arc");
    std::string patch = (dir / (w.name + ".arcpatch")).string();
    for (int round = 0; round < rounds; ++round) {
      for (arcpatch_mode mode : {ARCPATCH_MODE_APPLY, ARCPATCH_MODE_REVERT}) {
        request_ptr request = request_for(mode, archive);
        arcpatch_request_set_patch(request.get(), patch.c_str());
        if (arcpatch_result_status(run(request).get()) != ARCPATCH_DONE) ++w.failures;
        bytes now = read_file(archive);
        for (const auto& [index, data] : w.replacements) {
          bytes wanted = mode == ARCPATCH_MODE_APPLY ? data : entry_data(original, index);
          if (entry_data(now, index) != wanted) ++w.failures;
        }
      }
    }
  };
  std::thread first(work, std::ref(workers[0]));
  std::thread second(work, std::ref(workers[1]));
  first.join();
  second.join();
  for (const worker& w : workers) EXPECT_EQ(w.failures, 0) << w.name;
}

}  // namespace
}  // namespace arcpatch::testing
