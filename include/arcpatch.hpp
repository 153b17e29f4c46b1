// arcpatch for C++: a thin layer over the C API of <arcpatch.h>, and nothing more. It owns
// requests and results (RAII), takes std::function callbacks, and gives failures as values. It
// is header-only and uses no part of the library but the C API, so it carries the C API's
// compatibility: a program built with it needs only the shared library. It needs C++17.
//
//   arcpatch::client::request apply(ARCPATCH_MODE_APPLY);
//   apply.archive("game.arc").patch("translation.arcpatch");
//   apply.on_progress([](const arcpatch_progress& p) { show(p.bytes_done, p.bytes_total); });
//   arcpatch::client::result done = apply.run();
//   if (!done.ok()) std::cerr << "arcpatch: " << done.failure()->file << ": "
//                             << done.failure()->message << "\n";
//
// An exception thrown by a callback does not cross the C library: the mode is stopped at the next
// point where it can stop (an event callback's exception stops it as a non-zero answer would, a
// progress callback's at the next cancel point), and run() throws it again once the call is over.
#ifndef ARCPATCH_HPP
#define ARCPATCH_HPP

#include <arcpatch.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arcpatch::client {

// The failure of a call, copied out of its result.
struct failure {
  int kind = 0;  // arcpatch_failure_kind
  std::string file;
  std::string message;
  std::string damage;
  int stop = 0;
  std::vector<std::int32_t> entries;
  std::vector<std::intptr_t> kept_out;  // the handles kept out that were one of the mode's files
};

// The result of a call: its status, its failure and, when asked for, its JSON document.
class result {
 public:
  explicit result(arcpatch_result* owned) noexcept : result_(owned) {}

  int status() const noexcept { return arcpatch_result_status(result_.get()); }
  bool ok() const noexcept { return status() == ARCPATCH_DONE; }
  // None when the call did what was asked.
  std::optional<client::failure> failure() const {
    const arcpatch_failure* failed = arcpatch_result_failure(result_.get());
    if (failed == nullptr) return std::nullopt;
    client::failure copy;
    copy.kind = arcpatch_failure_kind_of(failed);
    copy.file = arcpatch_failure_file(failed);
    copy.message = arcpatch_failure_message(failed);
    copy.damage = arcpatch_failure_damage(failed);
    copy.stop = arcpatch_failure_stop(failed);
    for (std::size_t at = 0; at < arcpatch_failure_entry_count(failed); ++at) {
      copy.entries.push_back(arcpatch_failure_entry(failed, at));
    }
    for (std::size_t at = 0; at < arcpatch_failure_kept_out_count(failed); ++at) {
      copy.kept_out.push_back(arcpatch_failure_kept_out(failed, at));
    }
    return copy;
  }
  // Valid as long as this result; none unless the request asked for it.
  std::optional<std::string_view> document() const noexcept {
    const char* text = arcpatch_result_document(result_.get());
    if (text == nullptr) return std::nullopt;
    return std::string_view(text);
  }
  // The events kept (request::keep_events), however the call ended; each valid as long as this
  // result, none past the count.
  std::size_t event_count() const noexcept { return arcpatch_result_event_count(result_.get()); }
  const arcpatch_event* event(std::size_t at) const noexcept {
    return arcpatch_result_event(result_.get(), at);
  }
  // False when memory ran short while the events were kept: those are the ones kept before.
  bool events_complete() const noexcept {
    return arcpatch_result_events_complete(result_.get()) == 1;
  }
  const arcpatch_result* get() const noexcept { return result_.get(); }

 private:
  struct free_result {
    void operator()(arcpatch_result* owned) const noexcept { arcpatch_result_free(owned); }
  };
  std::unique_ptr<arcpatch_result, free_result> result_;
};

// A request of one mode. Each setter gives the request back, to chain them; every one throws
// std::bad_alloc when memory runs out.
class request {
 public:
  using event_fn = std::function<int(const arcpatch_event&)>;
  using progress_fn = std::function<void(const arcpatch_progress&)>;
  using cancel_fn = std::function<int()>;

  explicit request(arcpatch_mode mode)
      : request_(arcpatch_request_new(mode)), callbacks_(std::make_unique<callbacks>()) {
    if (!request_) throw std::bad_alloc();
    checked(arcpatch_request_set_cancel(request_.get(), asked_cancel, callbacks_.get()));
  }

  request& archive(const std::string& path) { return set(arcpatch_request_set_archive, path); }
  request& directory(const std::string& path) { return set(arcpatch_request_set_directory, path); }
  request& patch(const std::string& path) { return set(arcpatch_request_set_patch, path); }
  request& add_file(const std::string& path) { return set(arcpatch_request_add_file, path); }
  request& output(const std::string& path) { return set(arcpatch_request_set_output, path); }
  request& description(const std::string& text) {
    return set(arcpatch_request_set_description, text);
  }
  // Make patch: another release, named `name` (empty: the file's name); may be called again.
  request& release(const std::string& name, const std::string& path) {
    return checked(arcpatch_request_add_release(request_.get(), name.c_str(), path.c_str()));
  }
  request& entries(const std::vector<std::int32_t>& indexes) {
    return checked(arcpatch_request_set_entries(request_.get(), indexes.data(), indexes.size()));
  }
  request& dry_run(bool on = true) { return flag(arcpatch_request_set_dry_run, on); }
  request& journal(bool on = true) { return flag(arcpatch_request_set_journal, on); }
  request& skip_unchanged(bool on = true) { return flag(arcpatch_request_set_skip_unchanged, on); }
  request& force(bool on = true) { return flag(arcpatch_request_set_force, on); }
  request& revertible(bool on = true) { return flag(arcpatch_request_set_revertible, on); }
  request& with_manifest(bool on = true) { return flag(arcpatch_request_set_with_manifest, on); }
  request& measure(bool on = true) { return flag(arcpatch_request_set_measure, on); }
  request& document(bool on = true) { return flag(arcpatch_request_set_document, on); }
  request& keep_out(std::intptr_t handle, const std::string& name) {
    return checked(arcpatch_request_keep_out(request_.get(), handle, name.c_str()));
  }

  request& on_event(event_fn fn) {
    callbacks_->event = std::move(fn);
    return checked(arcpatch_request_set_events(
        request_.get(), callbacks_->event ? told_event : nullptr, callbacks_.get()));
  }
  request& on_progress(progress_fn fn) {
    callbacks_->progress = std::move(fn);
    return checked(arcpatch_request_set_progress(
        request_.get(), callbacks_->progress ? told_progress : nullptr, callbacks_.get()));
  }
  request& on_cancel(cancel_fn fn) {
    callbacks_->cancel = std::move(fn);
    return *this;
  }
  // Only these kinds reach on_event; every kind again with none (arcpatch_request_set_event_kinds).
  request& event_kinds(const std::vector<int>& kinds) {
    return checked(arcpatch_request_set_event_kinds(request_.get(), kinds.data(), kinds.size()));
  }
  // The events of these kinds kept in the result, for result::event; none with no kinds
  // (arcpatch_request_keep_events).
  request& keep_events(const std::vector<int>& kinds) {
    return checked(arcpatch_request_keep_events(request_.get(), kinds.data(), kinds.size()));
  }
  // See arcpatch_request_set_cancel_flag.
  request& cancel_flag(const volatile int* flag) {
    return checked(arcpatch_request_set_cancel_flag(request_.get(), flag));
  }

  // Runs the mode to its end. Throws again what a callback threw. A request moved from runs as
  // none at all, a bad request, as arcpatch_run gives it.
  result run() const {
    if (!callbacks_) return result(arcpatch_run(nullptr));
    callbacks_->thrown = nullptr;
    result done(arcpatch_run(request_.get()));
    if (callbacks_->thrown) std::rethrow_exception(std::exchange(callbacks_->thrown, nullptr));
    return done;
  }

  // The refusal for a handle kept out that is a file of the mode; none when no handle is
  // (arcpatch_check_kept_out).
  std::optional<result> check_kept_out() const {
    arcpatch_result* refused = arcpatch_check_kept_out(request_.get());
    if (refused == nullptr) return std::nullopt;
    return result(refused);
  }
  // The request refused by its caller, without running it (arcpatch_refuse).
  result refuse(int kind, const std::string& file, const std::string& message) const {
    return result(arcpatch_refuse(request_.get(), kind, file.c_str(), message.c_str()));
  }

  // How the request's document begins (arcpatch_request_document_opening).
  std::string document_opening() const {
    const char* opening = arcpatch_request_document_opening(request_.get());
    if (opening == nullptr) throw std::bad_alloc();
    return opening;
  }

  arcpatch_request* get() const noexcept { return request_.get(); }

 private:
  // Apart from the request, so that a moved request keeps the address its callbacks were set
  // with.
  struct callbacks {
    event_fn event;
    progress_fn progress;
    cancel_fn cancel;
    std::exception_ptr thrown;
  };

  static int told_event(const arcpatch_event* event, void* user) {
    auto& held = *static_cast<callbacks*>(user);
    if (held.thrown) return 1;
    try {
      return held.event(*event);
    } catch (...) {
      held.thrown = std::current_exception();
      return 1;
    }
  }
  static void told_progress(const arcpatch_progress* progress, void* user) {
    auto& held = *static_cast<callbacks*>(user);
    if (held.thrown) return;
    try {
      held.progress(*progress);
    } catch (...) {
      held.thrown = std::current_exception();
    }
  }
  // Always set, so that a callback that threw stops the mode where it can even without a cancel
  // of the caller's own.
  static int asked_cancel(void* user) {
    auto& held = *static_cast<callbacks*>(user);
    if (held.thrown) return 1;
    if (!held.cancel) return 0;
    try {
      return held.cancel();
    } catch (...) {
      held.thrown = std::current_exception();
      return 1;
    }
  }

  request& checked(int outcome) {
    if (outcome != 0) throw std::bad_alloc();
    return *this;
  }
  request& set(int (*setter)(arcpatch_request*, const char*), const std::string& text) {
    return checked(setter(request_.get(), text.c_str()));
  }
  request& flag(int (*setter)(arcpatch_request*, int), bool on) {
    return checked(setter(request_.get(), on ? 1 : 0));
  }

  struct free_request {
    void operator()(arcpatch_request* owned) const noexcept { arcpatch_request_free(owned); }
  };
  std::unique_ptr<arcpatch_request, free_request> request_;
  std::unique_ptr<callbacks> callbacks_;
};

}  // namespace arcpatch::client

#endif
