#pragma once

#include <cstddef>

namespace arcpatch::testing {

// While set, every allocation through operator new throws std::bad_alloc, as when memory has run
// out. The unit tests' executable replaces the global operator new for this.
void fail_allocations(bool fail);

// The largest allocation through operator new since the last reset: what a reader that bounds
// every size before it allocates keeps small, whatever a hostile file says.
void reset_largest_allocation();
std::size_t largest_allocation();

}  // namespace arcpatch::testing
