#include <arcpatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>
#include <type_traits>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/temp_dir.hpp"

// The cancel flag, from the header's words: a positive value stops the mode where the cancel
// callback would have been asked, with 128 plus that value and the archive as it was, whether
// it was set before the call, by another thread or by a signal handler.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

class ApiCancelFlag : public ::testing::Test {
 protected:
  ApiCancelFlag() {
    write_file(archive_, original);
    fs::create_directory(edits_dir_);
    lay_out(edits_dir_, edits);
  }

  request_ptr patch_request(const volatile int* flag, call_log* log = nullptr) {
    request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_, log);
    arcpatch_request_set_directory(request.get(), edits_dir_.string().c_str());
    EXPECT_EQ(arcpatch_request_set_cancel_flag(request.get(), flag), 0);
    return request;
  }

  void expect_stopped_by(const result_ptr& result, int number, const bytes& before = original) {
    ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_STOPPED + number)
        << failure_text(result.get());
    const arcpatch_failure* failure = arcpatch_result_failure(result.get());
    EXPECT_EQ(arcpatch_failure_kind_of(failure), ARCPATCH_FAILURE_STOPPED);
    EXPECT_EQ(arcpatch_failure_stop(failure), number);
    EXPECT_STREQ(arcpatch_failure_message(failure), "interrupted; nothing was changed");
    EXPECT_EQ(read_file(archive_), before);
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
};

// Patched first, so that an undo has a run to take back.
TEST_F(ApiCancelFlag, AFlagSetBeforeTheCallStopsEachModeWith128PlusItsValue) {
  ASSERT_EQ(arcpatch_result_status(run(patch_request(nullptr)).get()), ARCPATCH_DONE);
  const bytes patched = read_file(archive_);
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  volatile int flag = 6;
  for (arcpatch_mode mode : {ARCPATCH_MODE_PATCH, ARCPATCH_MODE_EXTRACT, ARCPATCH_MODE_UNDO}) {
    request_ptr request = request_for(mode, archive_);
    arcpatch_request_set_directory(
        request.get(), (mode == ARCPATCH_MODE_EXTRACT ? out : edits_dir_).string().c_str());
    arcpatch_request_set_cancel_flag(request.get(), &flag);
    expect_stopped_by(run(request), 6, patched);
    EXPECT_TRUE(directory_contents(out).empty()) << "mode " << mode;
  }
}

TEST_F(ApiCancelFlag, ZeroANegativeValueOrNoFlagGoesOn) {
  for (int value : {0, -3}) {
    write_file(archive_, original);
    volatile int flag = value;
    result_ptr result = run(patch_request(&flag));
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
    EXPECT_EQ(read_file(archive_), expected_patch(original, edits));
  }
  write_file(archive_, original);
  volatile int flag = 4;
  request_ptr request = patch_request(&flag);
  arcpatch_request_set_cancel_flag(request.get(), nullptr);
  EXPECT_EQ(arcpatch_result_status(run(request).get()), ARCPATCH_DONE);
}

struct asks {
  int count = 0;
  int answer = 0;
};

int counted_cancel(void* user) {
  auto& state = *static_cast<asks*>(user);
  ++state.count;
  return state.answer;
}

// Beside a cancel callback: the flag's value stops first, and the callback is asked while the
// flag is not positive.
TEST_F(ApiCancelFlag, WithACallbackTooThePositiveFlagStopsAndOtherwiseTheCallbackIsAsked) {
  volatile int flag = 4;
  asks callback{0, 9};
  request_ptr request = patch_request(&flag);
  arcpatch_request_set_cancel(request.get(), counted_cancel, &callback);
  expect_stopped_by(run(request), 4);
  EXPECT_EQ(callback.count, 0);
  flag = 0;
  expect_stopped_by(run(request), 9);
  EXPECT_EQ(callback.count, 1);
}

// Another thread sets the flag while the mode reads the replacements: the event callback waits
// at the first one until the store is made, and the mode's next ask sees it.
struct thread_setter {
  int* flag = nullptr;
  std::atomic<bool> asked{false};
  std::atomic<bool> set{false};
};

int wait_for_the_other_thread(const arcpatch_event* event, void* user) {
  auto& setter = *static_cast<thread_setter*>(user);
  if (event->kind != ARCPATCH_EVENT_REPLACEMENT_OPENED || setter.asked.exchange(true)) return 0;
  while (!setter.set.load()) std::this_thread::yield();
  return 0;
}

TEST_F(ApiCancelFlag, AFlagSetByAnotherThreadDuringTheRunStopsIt) {
  int flag = 0;
  thread_setter setter;
  setter.flag = &flag;
  std::thread other([&setter] {
    while (!setter.asked.load()) std::this_thread::yield();
    std::atomic_ref<int>(*setter.flag).store(11);
    setter.set.store(true);
  });
  request_ptr request = patch_request(&flag);
  arcpatch_request_set_events(request.get(), wait_for_the_other_thread, &setter);
  result_ptr result = run(request);
  if (!setter.asked.load()) {
    setter.asked.store(true);  // lets the thread end before the failure is reported
  }
  other.join();
  expect_stopped_by(result, 11);
}

#ifndef _WIN32
static_assert(std::is_same_v<std::sig_atomic_t, int>, "a sig_atomic_t is the flag's int here");

volatile std::sig_atomic_t flag_of_the_handler = 0;

extern "C" void set_the_flag(int signal) { flag_of_the_handler = signal; }

int raise_at_the_first_replacement(const arcpatch_event* event, void*) {
  if (event->kind == ARCPATCH_EVENT_REPLACEMENT_OPENED && flag_of_the_handler == 0) {
    std::raise(SIGUSR1);
  }
  return 0;
}

TEST_F(ApiCancelFlag, AFlagSetByASignalHandlerDuringTheRunStopsItWithTheSignalsNumber) {
  struct sigaction handler {};
  struct sigaction previous {};
  handler.sa_handler = set_the_flag;
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
  flag_of_the_handler = 0;
  request_ptr request = patch_request(&flag_of_the_handler);
  arcpatch_request_set_events(request.get(), raise_at_the_first_replacement, nullptr);
  result_ptr result = run(request);
  sigaction(SIGUSR1, &previous, nullptr);
  expect_stopped_by(result, SIGUSR1);
}
#endif

}  // namespace
}  // namespace arcpatch::testing
