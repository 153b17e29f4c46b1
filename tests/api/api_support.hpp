#pragma once

#include <arcpatch.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/archive_model.hpp"

// The C API as its tests call it: requests and results that free themselves, and every event a
// call told, copied out of the callback.
namespace arcpatch::testing {

struct request_free {
  void operator()(arcpatch_request* request) const { arcpatch_request_free(request); }
};
struct result_free {
  void operator()(arcpatch_result* result) const { arcpatch_result_free(result); }
};
using request_ptr = std::unique_ptr<arcpatch_request, request_free>;
using result_ptr = std::unique_ptr<arcpatch_result, result_free>;

// An event's fields, its strings copied; a string the event left null is "(null)".
struct told_event {
  int kind = 0;
  std::int32_t entry = 0;
  std::string name;
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::int64_t old_size = 0;
  std::int64_t fill_before = 0;
  std::int64_t fill_after = 0;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  std::uint32_t opaque = 0;
  std::uint32_t flags = 0;
  int recovery = 0;
  int verdict = 0;
  int problem = 0;
  std::string text;
  std::string reason;
  std::string made_by;
  std::uint64_t fingerprint = 0;
  std::uint64_t archive_fingerprint = 0;
  std::int64_t archive_entries = 0;
  std::vector<unsigned char> digest;
  std::int64_t coded_size = 0;
  std::int64_t old_offset = 0;
};

// What a call's callbacks saw, and how its event callback answers: `answer` at the first event
// of `stop_kind`, with the refusal set first when `refuse_message` is not empty.
struct call_log {
  std::vector<told_event> events;
  std::vector<arcpatch_progress> progress;
  std::vector<std::string> progress_names;
  int stop_kind = 0;
  int answer = 0;
  std::string refuse_file;
  std::string refuse_message;

  // The events of one kind, in the order told.
  std::vector<told_event> of_kind(int kind) const;
};

int log_event(const arcpatch_event* event, void* user);
void log_progress(const arcpatch_progress* progress, void* user);

// A request of `mode` on `archive`, its events and progress logged in `log` when given.
request_ptr request_for(arcpatch_mode mode, const std::filesystem::path& archive,
                        call_log* log = nullptr);
result_ptr run(const request_ptr& request);

// The failure's fields in one line, for a message that shows all of them at once.
std::string failure_text(const arcpatch_result* result);

void lay_out(const std::filesystem::path& dir, const std::map<std::int32_t, bytes>& files);

// An open file as arcpatch_request_keep_out takes it: its descriptor, or on Windows its HANDLE.
std::intptr_t handle_of(std::FILE* file);

}  // namespace arcpatch::testing
