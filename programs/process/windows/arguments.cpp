#include "process/windows/arguments.hpp"

#include <algorithm>
#include <climits>

#include "process/windows/win32.hpp"

namespace arcpatch::process::windows {

std::string utf8_from_wide(std::wstring_view text) {
  // An argument is far shorter than INT_MAX; a command line is capped at 32,767 characters.
  auto length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  if (length == 0) return {};
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

}  // namespace arcpatch::process::windows
