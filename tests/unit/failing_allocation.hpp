#pragma once

namespace arcpatch::testing {

// While set, every allocation through operator new throws std::bad_alloc, as when memory has run
// out. The unit tests' executable replaces the global operator new for this.
void fail_allocations(bool fail);

}  // namespace arcpatch::testing
