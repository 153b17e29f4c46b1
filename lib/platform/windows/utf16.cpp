/*
 * Converts between UTF-8 and UTF-16, each way with two calls: one measures, the next fills a
 * string of that size. Malformed UTF-8 is refused with nullopt; malformed UTF-16 still gives text.
 */
#include "platform/windows/utf16.hpp"

#include <algorithm>
#include <climits>

#include "platform/windows/win32.hpp"

namespace arcpatch::platform::windows {

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  // The call below fails on a zero length, which would make empty text look malformed.
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  auto length = static_cast<int>(text.size());
  int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed);
  return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
  // Names and paths are far shorter than INT_MAX; Windows itself caps them at 32,767.
  auto length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  if (length == 0) return {};
  // Without flags an unpaired surrogate becomes U+FFFD, so such a name does not convert back to
  // itself.
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

}  // namespace arcpatch::platform::windows
