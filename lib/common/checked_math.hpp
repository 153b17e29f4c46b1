#pragma once

#include <cstdint>
#include <optional>

// Offsets and lengths that come from a file pass through these, so that no sum or product of
// outside numbers can wrap. An empty result means the true value does not fit in 64 bits.
namespace arcpatch {

constexpr std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

constexpr std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// The smallest multiple of `block` (a power of two) that is not below `value` (not negative).
constexpr std::optional<std::int64_t> checked_align_up(std::int64_t value, std::int64_t block) {
  auto raised = checked_add(value, block - 1);
  if (!raised) return std::nullopt;
  return *raised & ~(block - 1);
}

}  // namespace arcpatch
