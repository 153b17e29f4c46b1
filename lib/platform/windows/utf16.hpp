#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Windows names files in UTF-16; the rest of the tool speaks UTF-8.
namespace arcpatch::platform::windows {

// Empty when `text` is not valid UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// Never fails: an unpaired surrogate, which Windows allows in names, becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// How a path appears in messages: as the user gave it, in UTF-8.
inline std::string display_name(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

}  // namespace arcpatch::platform::windows
