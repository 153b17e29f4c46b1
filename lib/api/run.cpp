#include <arcpatch.h>

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "api/call_events.hpp"
#include "api/mode_files.hpp"
#include "api/modes.hpp"
#include "api/request.hpp"
#include "api/result.hpp"
#include "common/failure.hpp"
#include "json_document/document.hpp"
#include "platform/file.hpp"
#include "platform/stop_hook.hpp"

namespace arcpatch::api {
namespace {

// A path that is no UTF-8, which Windows cannot take, is named as it was given: the mode then
// refuses it, saying so.
std::string archive_name_of(const arcpatch_request& request) {
  if (!request.archive) return "";
  try {
    return platform::display_name(platform::path_from_utf8(*request.archive));
  } catch (const failure&) {
    return *request.archive;
  }
}

void fail(arcpatch_result& result, const failure& error, json::document* document) {
  result.status = status_of(error);
  result.failed = record_of(error);
  if (document != nullptr) document->failed(error);
}

// An exception that is no arcpatch::failure is a fault of the library's own, which may have met
// the mode anywhere: nothing is promised of the archive then.
failure unforeseen(const char* what) {
  failure error("", std::string("unexpected error: ") + what);
  error.mark_may_differ("the archive may differ");
  return error;
}

// The one place where a call's failure becomes its result, as the command line's status_of makes
// it an exit status; with the document asked for, its error too. A shortage met while a run
// changes the archive became a failure it has undone; one that reaches here came before anything
// was written.
arcpatch_result run_request(const arcpatch_request& request) {
  arcpatch_result result;
  std::optional<json::document> document;
  if (request.document) document.emplace(document_of(request));
  json::document* recorded = document ? &*document : nullptr;
  call_events call(request, archive_name_of(request));
  call.keep_in(result.events);
  call.progress().started();
  // A read that may be given up asks the cancel flag and callback when a signal interrupts it.
  platform::stop_hook asked(call.stop_requested(), request.cancel_flag);
  try {
    run_mode_of(request, call, recorded);
  } catch (const failure& error) {
    fail(result, error, recorded);
  } catch (const std::bad_alloc&) {
    fail(result, failure("", "out of memory"), recorded);
    result.failed->kind = ARCPATCH_FAILURE_OUT_OF_MEMORY;
  } catch (const std::exception& error) {
    fail(result, unforeseen(error.what()), recorded);
  }
  call.progress().phase(ARCPATCH_PHASE_DONE);
  if (document) result.document = document->text(result.status);
  return result;
}

// A call that ends before its mode runs: refused with `error`, and its document when asked.
arcpatch_result refused_before_running(const arcpatch_request& request, const failure& error) {
  arcpatch_result result;
  std::optional<json::document> document;
  if (request.document) document.emplace(document_of(request));
  fail(result, error, document ? &*document : nullptr);
  if (document) result.document = document->text(result.status);
  return result;
}

}  // namespace
}  // namespace arcpatch::api

extern "C" {

arcpatch_result* arcpatch_run(const arcpatch_request* request) {
  using namespace arcpatch::api;
  try {
    if (request == nullptr) {
      auto* result = new arcpatch_result;
      result->status = ARCPATCH_USAGE;
      result->failed = record_of(arcpatch::failure::bad_request("", "no request"));
      return result;
    }
    // The call runs on its own copy: a callback that changes or frees the request changes
    // nothing of the call under way.
    const arcpatch_request held = *request;
    return new arcpatch_result(run_request(held));
  } catch (...) {
    return out_of_memory_result();
  }
}

arcpatch_result* arcpatch_check_kept_out(const arcpatch_request* request) {
  using namespace arcpatch::api;
  if (request == nullptr) return nullptr;
  try {
    try {
      refuse_kept_out_mode_files(*request);
    } catch (const arcpatch::failure& refusal) {
      return new arcpatch_result(refused_before_running(*request, refusal));
    }
    return nullptr;
  } catch (...) {
    return out_of_memory_result();
  }
}

arcpatch_result* arcpatch_refuse(const arcpatch_request* request, int kind, const char* file,
                                 const char* message) {
  using namespace arcpatch::api;
  if (request == nullptr) return arcpatch_run(nullptr);
  try {
    std::string about = file == nullptr ? "" : file;
    std::string what = message == nullptr ? "" : message;
    arcpatch::failure refusal = kind == ARCPATCH_FAILURE_BAD_REQUEST
                                    ? arcpatch::failure::bad_request(about, what)
                                    : arcpatch::failure(about, what);
    return new arcpatch_result(refused_before_running(*request, refusal));
  } catch (...) {
    return out_of_memory_result();
  }
}

const char* arcpatch_request_document_opening(arcpatch_request* request) {
  if (request == nullptr) return nullptr;
  try {
    request->document_opening = arcpatch::api::document_of(*request).opening();
    return request->document_opening.c_str();
  } catch (...) {
    return nullptr;
  }
}
}
