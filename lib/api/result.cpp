/*
 * Turns a failure into the status and record that a C caller can read, and implements the
 * functions that read and free a result. status_of and kind_of test a failure's properties in the
 * same order, so the number and the kind agree. The readers accept null and answer with a fixed
 * value. The pointers they return lead into the result or failure and are good only until the
 * result is freed. One result, for a shortage of memory, is shared and is not deleted.
 */
#include "api/result.hpp"

#include "common/exit_status.hpp"

namespace arcpatch::api {
namespace {

constexpr bool same(int api, exit_status status) { return api == static_cast<int>(status); }

// status_of returns exit_status values where callers compare with the API's constants, so a change
// to either set must fail to build.
static_assert(same(ARCPATCH_DONE, exit_applied) && same(ARCPATCH_REFUSED, exit_refused) &&
                  same(ARCPATCH_USAGE, exit_usage) && same(ARCPATCH_MAY_DIFFER, exit_damaged) &&
                  same(ARCPATCH_STOPPED, exit_stopped_by_signal),
              "the API's statuses are the command line's exit statuses");

arcpatch_result make_out_of_memory_result() {
  arcpatch_result result;
  result.status = ARCPATCH_REFUSED;
  result.failed.emplace();
  result.failed->kind = ARCPATCH_FAILURE_OUT_OF_MEMORY;
  result.failed->message = "out of memory";
  return result;
}

// Made as the library is loaded, while memory is there.
arcpatch_result shared_out_of_memory = make_out_of_memory_result();

// The order decides when several properties hold: a stop that leaves the archive possibly
// different is MAY_DIFFER, the graver news, and not STOPPED.
int kind_of(const failure& error) {
  if (error.is_bad_request()) return ARCPATCH_FAILURE_BAD_REQUEST;
  if (error.state() == archive_state::may_differ) return ARCPATCH_FAILURE_MAY_DIFFER;
  if (error.stop_signal() != 0) return ARCPATCH_FAILURE_STOPPED;
  return ARCPATCH_FAILURE_REFUSED;
}

}  // namespace

// Must keep the order of tests in kind_of.
int status_of(const failure& error) {
  if (error.is_bad_request()) return exit_usage;
  if (error.state() == archive_state::may_differ) return exit_damaged;
  // The signal's number is added to the base, so a stop by signal 2 gives ARCPATCH_STOPPED + 2, as
  // shells count it.
  if (error.stop_signal() != 0) return exit_stopped_by_signal + error.stop_signal();
  return exit_refused;
}

// Copies what the failure holds, so the record outlives the exception. These copies allocate and
// may themselves throw.
arcpatch_failure record_of(const failure& error) {
  arcpatch_failure record;
  record.kind = kind_of(error);
  record.file = error.file();
  record.message = error.what();
  record.damage = error.damage();
  record.stop = error.stop_signal();
  record.entries = error.entries();
  record.kept_out = error.kept_out();
  return record;
}

// Allocates nothing, so it works when memory has run out. Every caller gets the same object and
// must leave it unchanged.
arcpatch_result* out_of_memory_result() noexcept { return &shared_out_of_memory; }

}  // namespace arcpatch::api

extern "C" {

void arcpatch_result_free(arcpatch_result* result) {
  // The shared result was not made with new, so it must not reach delete. Null passes through
  // harmlessly.
  if (result != arcpatch::api::out_of_memory_result()) delete result;
}

int arcpatch_result_status(const arcpatch_result* result) {
  // A missing result counts as wrong use of the API, not as success.
  return result == nullptr ? ARCPATCH_USAGE : result->status;
}

const arcpatch_failure* arcpatch_result_failure(const arcpatch_result* result) {
  if (result == nullptr || !result->failed) return nullptr;
  // Null means that the result holds no failure.
  return &*result->failed;
}

const char* arcpatch_result_document(const arcpatch_result* result) {
  // No document gives null, which differs from an empty text.
  if (result == nullptr || !result->document) return nullptr;
  return result->document->c_str();
}

size_t arcpatch_result_event_count(const arcpatch_result* result) {
  return result == nullptr ? 0 : result->events.count();
}

const arcpatch_event* arcpatch_result_event(const arcpatch_result* result, size_t at) {
  return result == nullptr ? nullptr : result->events.at(at);
}

int arcpatch_result_events_complete(const arcpatch_result* result) {
  // With no result there are no events that could be missing, so the answer is 1.
  return result == nullptr || result->events.complete() ? 1 : 0;
}

int arcpatch_failure_kind_of(const arcpatch_failure* failure) {
  return failure == nullptr ? 0 : failure->kind;
}

const char* arcpatch_failure_file(const arcpatch_failure* failure) {
  // Text readers give an empty string for a missing failure, so callers can print it without a
  // check.
  return failure == nullptr ? "" : failure->file.c_str();
}

const char* arcpatch_failure_message(const arcpatch_failure* failure) {
  return failure == nullptr ? "" : failure->message.c_str();
}

const char* arcpatch_failure_damage(const arcpatch_failure* failure) {
  return failure == nullptr ? "" : failure->damage.c_str();
}

int arcpatch_failure_stop(const arcpatch_failure* failure) {
  return failure == nullptr ? 0 : failure->stop;
}

size_t arcpatch_failure_entry_count(const arcpatch_failure* failure) {
  return failure == nullptr ? 0 : failure->entries.size();
}

int32_t arcpatch_failure_entry(const arcpatch_failure* failure, size_t at) {
  // An index past the end gives -1, which is no entry's index.
  if (failure == nullptr || at >= failure->entries.size()) return -1;
  return failure->entries[at];
}

size_t arcpatch_failure_kept_out_count(const arcpatch_failure* failure) {
  return failure == nullptr ? 0 : failure->kept_out.size();
}

intptr_t arcpatch_failure_kept_out(const arcpatch_failure* failure, size_t at) {
  // Valid positions run from 0 to the count less one; others give -1.
  if (failure == nullptr || at >= failure->kept_out.size()) return -1;
  return failure->kept_out[at];
}
}
