/*
 * Each thread has its own chain of hooks, linked through before_, so they must end in reverse
 * order on their own thread.
 */
#include "platform/stop_hook.hpp"

#include <utility>

namespace arcpatch::platform {
namespace {

thread_local const stop_hook* installed = nullptr;

}  // namespace

stop_hook::stop_hook(std::function<int()> asked, const volatile int* flag)
    : asked_(std::move(asked)), flag_(flag), before_(installed) {
  installed = this;
}

stop_hook::~stop_hook() { installed = before_; }

// An empty asked_ would throw if called, so it gives 0.
int stop_asked() { return installed != nullptr && installed->asked_ ? installed->asked_() : 0; }

const volatile int* stop_flag() { return installed != nullptr ? installed->flag_ : nullptr; }

}  // namespace arcpatch::platform
