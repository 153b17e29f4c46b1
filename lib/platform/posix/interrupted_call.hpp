#pragma once

#include <cerrno>

#include "platform/file.hpp"
#include "platform/stop_hook.hpp"

namespace arcpatch::platform::posix {

// A caller's stop signal handler installed without SA_RESTART makes a call waiting when one
// comes (a read of a FIFO nobody writes) return EINTR, so that the call can stop. Every call that
// can fail so goes through here: it is made again, as SA_RESTART would, unless the call is one to
// give up and the caller asks for a stop (stop_asked); then its failed result comes back with
// errno still EINTR.
template <typename system_call>
auto call_through_signals(when_stopped stopped, system_call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    if (stopped == when_stopped::give_up && stop_asked() != 0) return result;
  }
}

}  // namespace arcpatch::platform::posix
