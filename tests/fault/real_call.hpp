#pragma once

#include <dlfcn.h>

namespace arcpatch::fault_injector {

// libc's own definition of a call that this library stands in for: the next one after it.
template <typename function>
function next_definition(const char* name) {
  return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace arcpatch::fault_injector
