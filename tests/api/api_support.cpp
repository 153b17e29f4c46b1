/*
 * Drives the C API for the tests and records what its callbacks report. request_for registers
 * log_event and log_progress with the call_log as their user pointer, so the log must outlive the
 * run; each callback appends copies to it, which a test reads once run returns. log_event can also
 * answer one chosen event, to stop or refuse the call.
 */
#include "api_support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#endif

namespace arcpatch::testing {
namespace {

// A std::string cannot be built from a null pointer, and the marker keeps null apart from an empty
// text.
std::string copied(const char* text) { return text == nullptr ? "(null)" : text; }

}  // namespace

std::vector<told_event> call_log::of_kind(int kind) const {
  std::vector<told_event> found;
  for (const told_event& event : events) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

int log_event(const arcpatch_event* event, void* user) {
  auto& log = *static_cast<call_log*>(user);
  // The event must be at least as large as the struct the tests were compiled with, or the reads
  // below would pass its end.
  EXPECT_GE(event->size, sizeof(arcpatch_event));
  told_event told;
  told.kind = event->kind;
  told.entry = event->entry;
  told.name = copied(event->name);
  told.offset = event->offset;
  // `size` in the event is that of the struct itself; the size it reports is in size_bytes.
  told.size = event->size_bytes;
  told.old_size = event->old_size;
  told.fill_before = event->fill_before;
  told.fill_after = event->fill_after;
  told.count = event->count;
  told.bytes = event->bytes;
  told.opaque = event->opaque;
  told.flags = event->flags;
  told.recovery = event->recovery;
  told.verdict = event->verdict;
  told.problem = event->problem;
  told.text = copied(event->text);
  told.reason = copied(event->reason);
  told.made_by = copied(event->made_by);
  told.fingerprint = event->fingerprint;
  told.archive_fingerprint = event->archive_fingerprint;
  told.archive_entries = event->archive_entries;
  if (event->digest != nullptr) told.digest.assign(event->digest, event->digest + 16);
  told.coded_size = event->coded_size;
  told.old_offset = event->old_offset;
  log.events.push_back(told);
  if (log.stop_kind != event->kind) return 0;
  // Cleared so that the answer is given once: with stop_kind 3 and answer 1, the first event of
  // kind 3 returns 1 and the next returns 0. Both are logged.
  log.stop_kind = 0;
  if (!log.refuse_message.empty()) {
    arcpatch_event_refuse(event, log.refuse_file.c_str(), log.refuse_message.c_str());
  }
  return log.answer;
}

void log_progress(const arcpatch_progress* progress, void* user) {
  auto& log = *static_cast<call_log*>(user);
  EXPECT_GE(progress->size, sizeof(arcpatch_progress));
  log.progress.push_back(*progress);
  log.progress_names.push_back(copied(progress->name));
  // The text stays in progress_names at the same index; the pointer is dropped so that no test
  // follows it after the callback.
  log.progress.back().name = nullptr;
}

request_ptr request_for(arcpatch_mode mode, const std::filesystem::path& archive, call_log* log) {
  request_ptr request(arcpatch_request_new(mode));
  EXPECT_NE(request, nullptr);
  EXPECT_EQ(arcpatch_request_set_archive(request.get(), archive.string().c_str()), 0);
  if (log != nullptr) {
    EXPECT_EQ(arcpatch_request_set_events(request.get(), log_event, log), 0);
    EXPECT_EQ(arcpatch_request_set_progress(request.get(), log_progress, log), 0);
  }
  return request;
}

// Only a null result fails here. A run that failed still passes, for the test to examine, with
// failure_text for instance.
result_ptr run(const request_ptr& request) {
  result_ptr result(arcpatch_run(request.get()));
  EXPECT_NE(result, nullptr);
  return result;
}

std::string failure_text(const arcpatch_result* result) {
  const arcpatch_failure* failure = arcpatch_result_failure(result);
  if (failure == nullptr) return "no failure";
  std::string text = "kind " + std::to_string(arcpatch_failure_kind_of(failure)) + ": " +
                     arcpatch_failure_file(failure) + ": " + arcpatch_failure_message(failure);
  std::string damage = arcpatch_failure_damage(failure);
  if (!damage.empty()) text += "; " + damage;
  return text;
}

void lay_out(const std::filesystem::path& dir, const std::map<std::int32_t, bytes>& files) {
  for (const auto& [index, data] : files) write_file(dir / raw_name(index), data);
}

// The stream keeps ownership: the value is good only until `file` is closed, and must not be
// closed on its own.
std::intptr_t handle_of(std::FILE* file) {
#ifdef _WIN32
  return ::_get_osfhandle(::_fileno(file));
#else
  return ::fileno(file);
#endif
}

}  // namespace arcpatch::testing
