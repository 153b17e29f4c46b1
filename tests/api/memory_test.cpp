#include <arcpatch.h>
#include <gtest/gtest.h>

#include <string>

#include "support/archive_model.hpp"
#include "support/temp_dir.hpp"
#include "unit/failing_allocation.hpp"

// Out of memory, a call still gives a result that says so, and no exception leaves the library:
// this executable's operator new fails while asked to.
namespace arcpatch::testing {
namespace {

class failing_while_alive {
 public:
  failing_while_alive() { fail_allocations(true); }
  failing_while_alive(const failing_while_alive&) = delete;
  failing_while_alive& operator=(const failing_while_alive&) = delete;
  ~failing_while_alive() { fail_allocations(false); }
};

TEST(ApiMemory, ARequestThatCannotBeMadeIsNull) {
  failing_while_alive failing;
  EXPECT_EQ(arcpatch_request_new(ARCPATCH_MODE_LIST), nullptr);
}

TEST(ApiMemory, ASetterThatCannotCopyRefusesAndKeepsTheRequest) {
  arcpatch_request* request = arcpatch_request_new(ARCPATCH_MODE_LIST);
  ASSERT_NE(request, nullptr);
  const std::string long_path(200, 'a');
  {
    failing_while_alive failing;
    EXPECT_EQ(arcpatch_request_set_archive(request, long_path.c_str()), -1);
  }
  arcpatch_result* result = arcpatch_run(request);
  EXPECT_EQ(arcpatch_result_status(result), ARCPATCH_USAGE);  // no archive was set
  arcpatch_result_free(result);
  arcpatch_request_free(request);
}

TEST(ApiMemory, ACallWithoutMemoryGivesTheSharedResultThatSaysSo) {
  arcpatch_request* request = arcpatch_request_new(ARCPATCH_MODE_LIST);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(arcpatch_request_set_archive(request, "game.arc"), 0);
  arcpatch_result* first = nullptr;
  arcpatch_result* second = nullptr;
  {
    failing_while_alive failing;
    first = arcpatch_run(request);
    second = arcpatch_run(request);
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(arcpatch_result_status(first), ARCPATCH_REFUSED);
  const arcpatch_failure* failure = arcpatch_result_failure(first);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(arcpatch_failure_kind_of(failure), ARCPATCH_FAILURE_OUT_OF_MEMORY);
  EXPECT_EQ(std::string(arcpatch_failure_message(failure)), "out of memory");
  EXPECT_EQ(std::string(arcpatch_failure_file(failure)), "");
  EXPECT_EQ(arcpatch_failure_entry_count(failure), 0u);
  EXPECT_EQ(arcpatch_result_document(first), nullptr);
  arcpatch_result_free(first);
  arcpatch_result_free(second);
  // The shared result outlives being freed: the next shortage gives it again.
  {
    failing_while_alive failing;
    EXPECT_EQ(arcpatch_run(request), first);
  }
  EXPECT_EQ(arcpatch_failure_kind_of(arcpatch_result_failure(first)),
            ARCPATCH_FAILURE_OUT_OF_MEMORY);
  arcpatch_request_free(request);
}

// Memory runs out for the one event kept after entry 1 is listed: the callback told of entry 1
// makes allocations fail, and the next event told makes them work again. The listing tells each
// entry straight after the one before, so only the keeping meets the shortage: the third event
// kept needs a larger array.
int short_after_entry_1(const arcpatch_event* event, void* user) {
  auto& failing = *static_cast<bool*>(user);
  fail_allocations(false);
  failing = event->kind == ARCPATCH_EVENT_LISTED_ENTRY && event->entry == 1;
  fail_allocations(failing);
  return 0;
}

TEST(ApiMemory, AShortageWhileEventsAreKeptStopsTheKeepingAndNotTheCall) {
  temp_dir dir;
  write_file(dir / "game.arc", four_small_entries());
  arcpatch_request* request = arcpatch_request_new(ARCPATCH_MODE_LIST);
  ASSERT_NE(request, nullptr);
  arcpatch_request_set_archive(request, (dir / "game.arc").string().c_str());
  bool failing = false;
  arcpatch_request_set_events(request, short_after_entry_1, &failing);
  const int kept = ARCPATCH_EVENT_LISTED_ENTRY;
  ASSERT_EQ(arcpatch_request_keep_events(request, &kept, 1), 0);
  arcpatch_result* result = arcpatch_run(request);
  fail_allocations(false);
  EXPECT_FALSE(failing);
  EXPECT_EQ(arcpatch_result_status(result), ARCPATCH_DONE);
  EXPECT_EQ(arcpatch_result_events_complete(result), 0);
  // Entries 0 and 1, kept before the shortage; not 3, though memory was there again for it.
  ASSERT_EQ(arcpatch_result_event_count(result), 2u);
  EXPECT_EQ(arcpatch_result_event(result, 0)->entry, 0);
  EXPECT_EQ(arcpatch_result_event(result, 1)->entry, 1);
  arcpatch_result_free(result);
  arcpatch_request_free(request);
}

}  // namespace
}  // namespace arcpatch::testing
