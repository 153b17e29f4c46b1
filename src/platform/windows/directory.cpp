#include <memory>

#include "platform/file.hpp"
#include "platform/file_failure.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/win32_error.hpp"

namespace arcpatch::platform {
namespace {

// Windows reports a file searched as if it were a directory as a missing path; POSIX says what
// is wrong with it.
DWORD listing_error(const std::filesystem::path& directory, DWORD error) {
  DWORD attributes = ::GetFileAttributesW(directory.c_str());
  bool file = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return file ? ERROR_DIRECTORY : error;
}

}  // namespace

// The names come as the file system stores them, in their own letter case, so a caller that
// compares them exactly sees 00042.RAW as a different name from 00042.raw even where the file
// system would open either for the other.
std::vector<std::string> list_directory(const std::filesystem::path& directory) {
  auto fail = [&](DWORD error) {
    return listing_failure(windows::display_name(directory), windows::error_text(error));
  };
  std::wstring pattern = (directory / L"*").native();
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // Only the root of a drive can be empty of names; other directories hold "." and "..".
    if (error == ERROR_FILE_NOT_FOUND) return {};
    throw fail(listing_error(directory, error));
  }
  std::unique_ptr<void, decltype(&::FindClose)> closer(search, ::FindClose);
  std::vector<std::string> names;
  do {
    names.push_back(windows::utf8_from_wide(found.cFileName));
  } while (::FindNextFileW(search, &found));
  DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) throw fail(error);
  return names;
}

}  // namespace arcpatch::platform
