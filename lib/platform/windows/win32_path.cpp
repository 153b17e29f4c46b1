#include "platform/windows/win32_path.hpp"

#include <optional>
#include <string_view>

#include "platform/windows/win32.hpp"

namespace arcpatch::platform::windows {
namespace {

constexpr std::wstring_view EXTENDED = L"\\\\?\\";
constexpr std::wstring_view DEVICE = L"\\\\.\\";
constexpr std::wstring_view SHARE = L"\\\\";
constexpr std::wstring_view EXTENDED_SHARE = L"\\\\?\\UNC\\";

bool starts_with(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

bool taken_as_it_is(std::wstring_view path) {
  return starts_with(path, EXTENDED) || starts_with(path, DEVICE);
}

// Empty when Windows cannot make the path absolute (it would pass 32,767 units).
std::optional<std::wstring> full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    // A buffer too small gets the length it needs, its terminating null included.
    bool fits = length < full.size();
    full.resize(length);
    if (fits) return full;
  }
}

}  // namespace

std::wstring win32_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || taken_as_it_is(given)) return given;
  // What cannot be made absolute goes as it is, for the call itself to refuse.
  std::optional<std::wstring> full = full_path(given);
  if (!full) return given;
  // Device names (NUL, CON) come back as \\.\NUL, which is their own form.
  if (taken_as_it_is(*full)) return *full;
  if (starts_with(*full, SHARE)) return std::wstring(EXTENDED_SHARE) + full->substr(SHARE.size());
  return std::wstring(EXTENDED) + *full;
}

}  // namespace arcpatch::platform::windows
