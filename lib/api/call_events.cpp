#include "api/call_events.hpp"

#include <new>
#include <optional>
#include <utility>

#include "api/keep_out.hpp"
#include "common/failure.hpp"

namespace arcpatch::api {
namespace {

// The event being told on this thread, and the refusal its callback set: arcpatch_event_refuse
// finds it here, and only for the event being told, so that a stale pointer sets nothing.
struct told_event {
  const arcpatch_event* event = nullptr;
  std::optional<failure> refusal;
  bool refusal_lost = false;  // no memory for it
};

thread_local told_event* being_told = nullptr;

// The status is an exit status, 128 plus the number: a larger number would make one that no
// process can exit with and the document's schema does not allow, or overflow the int into a
// negative status that no caller reads as a stop.
constexpr int largest_stop = 255 - ARCPATCH_STOPPED;

int stop_number(int asked) { return asked > largest_stop ? largest_stop : asked; }

// Restores the event told before, for a callback that makes a call of its own.
class telling {
 public:
  explicit telling(const arcpatch_event& event) : outer_(being_told) {
    told_.event = &event;
    being_told = &told_;
  }
  telling(const telling&) = delete;
  telling& operator=(const telling&) = delete;
  ~telling() { being_told = outer_; }

  told_event& told() { return told_; }

 private:
  told_event told_;
  told_event* outer_;
};

}  // namespace

arcpatch_event event_of(arcpatch_event_kind kind) {
  arcpatch_event event{};
  event.size = sizeof event;
  event.kind = kind;
  event.entry = -1;
  return event;
}

call_events::call_events(const arcpatch_request& request, std::string archive_name)
    : request_(request),
      archive_name_(std::move(archive_name)),
      progress_(request.progress, request.progress_user, progress_count::clock::now()) {}

void call_events::keep(const arcpatch_event& event) const {
  if (kept_ != nullptr && request_.keeps(event.kind)) kept_->keep(event);
}

void call_events::tell(const arcpatch_event& event) const {
  keep(event);
  if (request_.events == nullptr || !request_.wants(event.kind)) return;
  telling now(event);
  request_.events(&event, request_.events_user);
}

void call_events::tell_stopping(const arcpatch_event& event) const {
  keep(event);
  if (request_.events == nullptr || !request_.wants(event.kind)) return;
  telling now(event);
  int answer = request_.events(&event, request_.events_user);
  if (answer == 0) return;
  told_event& told = now.told();
  if (told.refusal_lost) throw std::bad_alloc();
  if (told.refusal) throw *told.refusal;
  throw failure::interrupted(archive_name_, answer > 0 ? stop_number(answer) : 1);
}

void call_events::archive_opened(const archive_files& files) {
  progress_.phase(ARCPATCH_PHASE_CHECKING);
  refuse_kept_out_archive(request_.keep_out, archive_name_, files);
  tell_stopping(event_of(ARCPATCH_EVENT_ARCHIVE_OPENED));
}

void call_events::file_exists(std::int32_t index, const platform::file_identity& file,
                              const std::string& name) const {
  refuse_kept_out(file, name);
  arcpatch_event event = event_of(ARCPATCH_EVENT_FILE_EXISTS);
  event.entry = index;
  event.name = name.c_str();
  tell_stopping(event);
}

void call_events::refuse_kept_out(const platform::file_identity& file,
                                  const std::string& name) const {
  refuse_kept_out_file(request_.keep_out, name, file);
}

// A number below zero asks for no stop: only a positive one is a status to add to 128. The flag,
// which a signal handler or another thread sets while the mode runs, is read as one aligned int:
// a relaxed atomic load, which the compiler may neither tear nor hoist out of the mode's loop.
std::function<int()> call_events::stop_requested() const {
  const volatile int* flag = request_.cancel_flag;
  arcpatch_cancel_fn cancel = request_.cancel;
  void* user = request_.cancel_user;
  if (flag == nullptr && cancel == nullptr) return {};
  return [flag, cancel, user] {
    if (flag != nullptr) {
      int raised = __atomic_load_n(flag, __ATOMIC_RELAXED);
      if (raised > 0) return stop_number(raised);
    }
    if (cancel == nullptr) return 0;
    int answer = cancel(user);
    return answer > 0 ? stop_number(answer) : 0;
  };
}

}  // namespace arcpatch::api

extern "C" {

void arcpatch_event_refuse(const arcpatch_event* event, const char* file, const char* message) {
  using arcpatch::api::being_told;
  if (being_told == nullptr || being_told->event != event) return;
  try {
    being_told->refusal.emplace(file == nullptr ? "" : file, message == nullptr ? "" : message);
  } catch (...) {
    being_told->refusal_lost = true;
  }
}
}
