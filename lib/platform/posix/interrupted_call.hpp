#pragma once

#include <cerrno>

#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch::platform::posix {

// The stop signals' handlers are installed without SA_RESTART, so that a call waiting when one
// comes (a write to a full pipe) returns EINTR and the run can stop. Every call that can fail so
// goes through here: it is made again, as SA_RESTART would, unless a stop has been asked for and
// the call is one to give up; then its failed result comes back with errno still EINTR.
template <typename system_call>
auto call_through_signals(when_stopped stopped, system_call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    if (stopped == when_stopped::give_up && caught_stop_signal() != 0) return result;
  }
}

}  // namespace arcpatch::platform::posix
