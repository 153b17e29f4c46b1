#pragma once

#include <functional>

// Whether the caller of the library call under way on this thread has asked it to stop. A call
// that may be given up (see when_stopped) and is interrupted while it waits asks this, and gives
// up only when the answer is a stop: the signal that interrupted it is the caller's, not ours.
namespace arcpatch::platform {

// Installs `asked` for the calling thread for as long as it lives; the hook it replaced comes
// back after it. `asked` gives the number the caller stops with, or 0 to go on. `flag`, when
// not null, is the caller's int that another thread or a signal handler sets to a positive number
// to ask for a stop: on Windows a waiting call that may be given up is cancelled once it is set.
class stop_hook {
 public:
  stop_hook(std::function<int()> asked, const volatile int* flag);
  ~stop_hook();
  stop_hook(const stop_hook&) = delete;
  stop_hook& operator=(const stop_hook&) = delete;

 private:
  std::function<int()> asked_;
  const volatile int* flag_;
  const stop_hook* before_;

  friend int stop_asked();
  friend const volatile int* stop_flag();
};

// The number the hook of this thread gives, or 0 when none is installed.
int stop_asked();

// The flag of the hook of this thread, or null.
const volatile int* stop_flag();

}  // namespace arcpatch::platform
