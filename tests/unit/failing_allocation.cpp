#include "unit/failing_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace arcpatch::testing {
namespace {

std::atomic<bool> failing{false};
std::atomic<std::size_t> largest{0};

}  // namespace

void fail_allocations(bool fail) { failing = fail; }

void reset_largest_allocation() { largest = 0; }

std::size_t largest_allocation() { return largest; }

void note_allocation(std::size_t size) {
  std::size_t seen = largest.load();
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}

}  // namespace arcpatch::testing

// The array and nothrow forms call this one; the aligned forms keep their own, which nothing in
// the tests makes fail.
void* operator new(std::size_t size) {
  if (arcpatch::testing::failing) throw std::bad_alloc();
  arcpatch::testing::note_allocation(size);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
