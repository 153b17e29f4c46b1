#pragma once

#include "platform/windows/win32.hpp"

namespace arcpatch::platform::windows {

// Windows has no EINTR: a console event runs its handler on a thread of its own, and a read that
// waits on a pipe that nobody writes waits on. Marked by one of these, a call that may be given
// up for a stop (a read of a replacement) is cancelled once the cancel flag of the library call
// under way on its thread (stop_flag) is set and the call has lasted a moment: it then fails with
// ERROR_OPERATION_ABORTED. Unmarked calls, the archive's writes among them, and calls made
// without a flag are never cancelled.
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

}  // namespace arcpatch::platform::windows
