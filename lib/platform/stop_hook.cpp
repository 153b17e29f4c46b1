#include "platform/stop_hook.hpp"

#include <utility>

namespace arcpatch::platform {
namespace {

thread_local const std::function<int()>* installed = nullptr;

}  // namespace

stop_hook::stop_hook(std::function<int()> asked) : asked_(std::move(asked)), before_(installed) {
  installed = asked_ ? &asked_ : nullptr;
}

stop_hook::~stop_hook() { installed = before_; }

int stop_asked() { return installed != nullptr ? (*installed)() : 0; }

}  // namespace arcpatch::platform
