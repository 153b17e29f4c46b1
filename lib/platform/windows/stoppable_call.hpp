#pragma once

#include "platform/windows/win32.hpp"

namespace arcpatch::platform::windows {

// Windows has no EINTR: a console event runs its handler on a thread of its own, and a write
// that waits on a pipe that nobody reads waits on. Marked by one of these on the run's thread
// (the one that called catch_stop_signals) or the helper's (enter_helper_thread), a call that may
// be given up for a stop, a write to a standard stream or a read of a replacement, is cancelled
// once an event has been recorded and the call has lasted a moment: it then fails with
// ERROR_OPERATION_ABORTED. Unmarked calls, the archive's writes among them, and the calls of any
// other thread are never cancelled.
class stoppable_call {
 public:
  // `stoppable` false: marks nothing, for a call that must go on.
  explicit stoppable_call(bool stoppable = true);
  ~stoppable_call();
  stoppable_call(const stoppable_call&) = delete;
  stoppable_call& operator=(const stoppable_call&) = delete;

 private:
  bool marked_;
};

// Whether a call failed with `error` because a stop cancelled it.
bool cancelled_for_stop(DWORD error);

}  // namespace arcpatch::platform::windows
