#include <arcpatch.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/temp_dir.hpp"

// The C API as a careless or hostile caller meets it: numbers past what the header's types hold
// and calls of its own from inside a callback. Each is refused, or done, as the header says, and a
// refusal leaves the archive as it was.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

class ApiHostileCaller : public ::testing::Test {
 protected:
  ApiHostileCaller() {
    write_file(archive_, original);
    fs::create_directory(edits_dir_);
    lay_out(edits_dir_, edits);
  }

  request_ptr patch_request() {
    request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    return request;
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
};

// How a stop number reaches the mode: an event callback's answer, the cancel callback's, the flag.
enum class stop_by { event_answer, cancel_answer, flag };

int answer_at_opening(const arcpatch_event* event, void* user) {
  return event->kind == ARCPATCH_EVENT_ARCHIVE_OPENED ? *static_cast<int*>(user) : 0;
}

int answer_to_cancel(void* user) { return *static_cast<int*>(user); }

// The status is an exit status, 128 plus the number: 255 at most, which INT_MAX would overflow.
TEST_F(ApiHostileCaller, AStopNumberTooLargeForAnExitStatusCountsAsTheLargestThatFits) {
  constexpr int largest = 127;
  struct stop_case {
    int number;
    int stop;
  };
  for (stop_by by : {stop_by::event_answer, stop_by::cancel_answer, stop_by::flag}) {
    for (stop_case c :
         {stop_case{largest, largest}, stop_case{largest + 1, largest},
          stop_case{INT_MAX - ARCPATCH_STOPPED + 1, largest}, stop_case{INT_MAX, largest}}) {
      int number = c.number;
      volatile int flag = c.number;
      request_ptr request = patch_request();
      arcpatch_request_set_document(request.get(), 1);
      if (by == stop_by::event_answer) {
        arcpatch_request_set_events(request.get(), answer_at_opening, &number);
      } else if (by == stop_by::cancel_answer) {
        arcpatch_request_set_cancel(request.get(), answer_to_cancel, &number);
      } else {
        arcpatch_request_set_cancel_flag(request.get(), &flag);
      }
      result_ptr result = run(request);
      const std::string shown = "way " + std::to_string(static_cast<int>(by)) + ", number " +
                                std::to_string(c.number) + ": " + failure_text(result.get());
      EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + c.stop) << shown;
      EXPECT_EQ(arcpatch_failure_stop(arcpatch_result_failure(result.get())), c.stop) << shown;
      const std::string status = "\"status\":" + std::to_string(ARCPATCH_STOPPED + c.stop) + ",";
      EXPECT_NE(std::string(arcpatch_result_document(result.get())).find(status), std::string::npos)
          << shown;
      EXPECT_EQ(read_file(archive_), original) << shown;
    }
  }
}

// The next run would take the copy for the archive's journal, and refuse every mode.
TEST_F(ApiHostileCaller, ACompactedCopyIsNotWrittenWhereTheJournalGoes) {
  std::vector<fs::path> outputs = {dir_ / "game.arc.arcpatch-journal"};
  // Wine makes no folder links: there the journal's own name is tried alone.
  std::error_code no_link;
  fs::create_directory_symlink(dir_.path(), dir_ / "same", no_link);
  if (!no_link) outputs.push_back(dir_ / "same" / "game.arc.arcpatch-journal");
  for (const fs::path& output : outputs) {
    request_ptr request = request_for(ARCPATCH_MODE_COMPACT, archive_);
    arcpatch_request_set_output(request.get(), output.string().c_str());
    result_ptr result = run(request);
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED) << output;
    EXPECT_EQ(failure_text(result.get()),
              "kind 1: " + output.string() + ": is where the archive's journal goes");
    EXPECT_FALSE(fs::exists(dir_ / "game.arc.arcpatch-journal")) << output;
    EXPECT_EQ(read_file(archive_), original) << output;
  }
  request_ptr patch = patch_request();
  EXPECT_EQ(arcpatch_result_status(run(patch).get()), ARCPATCH_DONE);
}

// A run of `inner` on the archive, made from the callback when the outer mode has opened it and
// not yet locked it.
struct call_at_opening {
  request_ptr inner;
  int status = -1;
};

int run_inner_at_opening(const arcpatch_event* event, void* user) {
  auto& call = *static_cast<call_at_opening*>(user);
  if (event->kind != ARCPATCH_EVENT_ARCHIVE_OPENED || call.status != -1) return 0;
  call.status = arcpatch_result_status(run(call.inner).get());
  return 0;
}

std::int64_t compared_length(const fs::path& archive, const fs::path& manifest) {
  call_log log;
  request_ptr verify = request_for(ARCPATCH_MODE_VERIFY, archive, &log);
  arcpatch_request_add_file(verify.get(), manifest.string().c_str());
  run(verify);
  std::vector<told_event> compared = log.of_kind(ARCPATCH_EVENT_RELEASE_COMPARED);
  return compared.size() == 1 ? compared.front().size : -1;
}

// ARCHIVE_OPENED comes before the lock, and a callback may make calls of its own: a mode reads the
// archive as it is once locked, not as it was when opened.
TEST_F(ApiHostileCaller, AModeReadsTheArchiveAsItIsOnceLockedNotAsItWasOpened) {
  ASSERT_EQ(arcpatch_result_status(run(patch_request()).get()), ARCPATCH_DONE);
  const fs::path manifest = dir_ / "game.manifest";
  call_at_opening undo{request_for(ARCPATCH_MODE_UNDO, archive_)};
  request_ptr make = request_for(ARCPATCH_MODE_MAKE_MANIFEST, archive_);
  arcpatch_request_add_file(make.get(), manifest.string().c_str());
  arcpatch_request_set_events(make.get(), run_inner_at_opening, &undo);
  result_ptr made = run(make);
  ASSERT_EQ(undo.status, ARCPATCH_DONE);
  ASSERT_EQ(read_file(archive_), original);
  ASSERT_EQ(arcpatch_result_status(made.get()), ARCPATCH_DONE) << failure_text(made.get());
  EXPECT_EQ(compared_length(archive_, manifest), static_cast<std::int64_t>(original.size()));

  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  call_at_opening patch{patch_request()};
  request_ptr extract = request_for(ARCPATCH_MODE_EXTRACT, archive_);
  arcpatch_request_set_directory(extract.get(), out.string().c_str());
  arcpatch_request_set_events(extract.get(), run_inner_at_opening, &patch);
  result_ptr extracted = run(extract);
  ASSERT_EQ(patch.status, ARCPATCH_DONE);
  ASSERT_EQ(arcpatch_result_status(extracted.get()), ARCPATCH_DONE)
      << failure_text(extracted.get());
  EXPECT_EQ(read_file(out / raw_name(1)), edits.at(1));
}

// Sets the flag as the last bytes of the reading are told, as a signal handler or another thread
// may do at that moment.
struct flag_at_last_bytes {
  volatile int flag = 0;
  bool set = false;
};

void set_flag_at_last_bytes(const arcpatch_progress* progress, void* user) {
  auto& stop = *static_cast<flag_at_last_bytes*>(user);
  if (progress->phase == ARCPATCH_PHASE_MAKING && progress->bytes_total > 0 &&
      progress->bytes_done == progress->bytes_total) {
    stop.flag = 6;
    stop.set = true;
  }
}

// A manifest is written after its bytes are read: a stop asked for while the last of them are
// told stops it with nothing written.
TEST_F(ApiHostileCaller, AStopAskedAsTheLastBytesOfAManifestAreReadLeavesNoManifest) {
  const fs::path manifest = dir_ / "game.manifest";
  const file_set before = directory_contents(dir_.path());
  flag_at_last_bytes stop;
  request_ptr make = request_for(ARCPATCH_MODE_MAKE_MANIFEST, archive_);
  arcpatch_request_add_file(make.get(), manifest.string().c_str());
  arcpatch_request_set_cancel_flag(make.get(), &stop.flag);
  arcpatch_request_set_progress(make.get(), set_flag_at_last_bytes, &stop);
  result_ptr result = run(make);
  ASSERT_TRUE(stop.set);
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + 6)
      << failure_text(result.get());
  EXPECT_EQ(directory_contents(dir_.path()), before);
  EXPECT_EQ(read_file(archive_), original);
}

int count_openings(const arcpatch_event* event, void* user) {
  if (event->kind == ARCPATCH_EVENT_ARCHIVE_OPENED) ++*static_cast<int*>(user);
  return 0;
}

// The releases a patch is made for are read, not opened as the archive: the caller is told of one
// opening, a handle of its own on a release is no archive's, and the patch may not go over one.
TEST_F(ApiHostileCaller, AReleaseOfAPatchIsNotOpenedAsTheArchive) {
  const fs::path release = dir_ / "b.arc";
  write_file(release, original);
  const fs::path patch = dir_ / "p.arcpatch";
  request_ptr make = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_);
  arcpatch_request_set_directory(make.get(), edits_dir_.string().c_str());
  arcpatch_request_set_patch(make.get(), patch.string().c_str());
  arcpatch_request_add_release(make.get(), "B", release.string().c_str());
  int openings = 0;
  arcpatch_request_set_events(make.get(), count_openings, &openings);
  std::FILE* log = std::fopen(release.string().c_str(), "rb");
  ASSERT_NE(log, nullptr);
  arcpatch_request_keep_out(make.get(), handle_of(log), "the log");
  result_ptr checked(arcpatch_check_kept_out(make.get()));
  EXPECT_EQ(checked, nullptr) << failure_text(checked.get());
  result_ptr made = run(make);
  std::fclose(log);
  EXPECT_EQ(arcpatch_result_status(made.get()), ARCPATCH_DONE) << failure_text(made.get());
  EXPECT_EQ(openings, 1);

  request_ptr make_over = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_);
  arcpatch_request_set_directory(make_over.get(), edits_dir_.string().c_str());
  arcpatch_request_set_patch(make_over.get(), release.string().c_str());
  arcpatch_request_add_release(make_over.get(), "B", release.string().c_str());
  arcpatch_request_set_force(make_over.get(), 1);
  result_ptr over = run(make_over);
  EXPECT_EQ(arcpatch_result_status(over.get()), ARCPATCH_REFUSED);
  EXPECT_EQ(failure_text(over.get()),
            "kind 1: " + release.string() + ": is a release that the patch is made for");
  EXPECT_EQ(read_file(release), original);
  EXPECT_EQ(read_file(archive_), original);
}

// Changes the running request from its own callback, at the first replacement: it tells and keeps
// ARCHIVE_OPENED alone, or is freed.
struct change_in_callback {
  arcpatch_request* request = nullptr;
  bool free_it = false;
  int told = 0;
};

int change_request_at_first_replacement(const arcpatch_event* event, void* user) {
  auto& change = *static_cast<change_in_callback*>(user);
  if (event->kind != ARCPATCH_EVENT_REPLACEMENT_OPENED || change.told++ > 0) return 0;
  if (change.free_it) {
    arcpatch_request_free(change.request);
    return 0;
  }
  const int none_of_these[] = {ARCPATCH_EVENT_ARCHIVE_OPENED};
  arcpatch_request_set_event_kinds(change.request, none_of_these, 1);
  arcpatch_request_keep_events(change.request, none_of_these, 1);
  return 0;
}

// The call runs the request as it was when it began: what a callback changes in it, or its
// freeing, counts from the next run.
TEST_F(ApiHostileCaller, ACallbackThatChangesOrFreesItsRequestLeavesTheCallAsItBegan) {
  const int appended[] = {ARCPATCH_EVENT_APPENDED};
  for (bool free_it : {false, true}) {
    write_file(archive_, original);
    change_in_callback change{patch_request().release(), free_it};
    arcpatch_request_keep_events(change.request, appended, 1);
    arcpatch_request_set_events(change.request, change_request_at_first_replacement, &change);
    result_ptr result(arcpatch_run(change.request));
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
    EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
    EXPECT_EQ(change.told, 2) << "free " << free_it;
    EXPECT_EQ(arcpatch_result_event_count(result.get()), 1u) << "free " << free_it;
    if (free_it) continue;
    write_file(archive_, original);
    change.told = 0;
    result_ptr next(arcpatch_run(change.request));
    EXPECT_EQ(arcpatch_result_status(next.get()), ARCPATCH_DONE) << failure_text(next.get());
    EXPECT_EQ(change.told, 0);
    ASSERT_EQ(arcpatch_result_event_count(next.get()), 1u);
    EXPECT_EQ(arcpatch_result_event(next.get(), 0)->kind, ARCPATCH_EVENT_ARCHIVE_OPENED);
    arcpatch_request_free(change.request);
  }
}

}  // namespace
}  // namespace arcpatch::testing
