#pragma once

#include <cstdint>

#include "platform/windows/win32.hpp"

// What the Windows sources of the file layer share about handles and the numbers Windows splits.
namespace arcpatch::platform::windows {

// The value a file or a lock keeps while it holds no handle.
inline constexpr std::intptr_t NO_HANDLE = -1;

inline HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A 64-bit number that Windows gives in two halves: a size, a file index, a time.
inline std::int64_t join(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

}  // namespace arcpatch::platform::windows
