#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_failure.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/win32_error.hpp"
#include "platform/windows/win32_path.hpp"

// After windows.h, which it needs.
#include <winternl.h>

namespace arcpatch::platform {
namespace {

// Windows reports a file searched as if it were a directory as a missing path; POSIX says what
// is wrong with it.
DWORD listing_error(const std::filesystem::path& directory, DWORD error) {
  DWORD attributes = ::GetFileAttributesW(windows::win32_path(directory).c_str());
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
  std::wstring pattern = windows::win32_path(directory / L"*");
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

// The search gives no file IDs: every name must be looked at.
std::vector<numbered_name> list_directory_numbered(
    const std::filesystem::path& directory, const std::function<bool(const numbered_name&)>& keep) {
  std::vector<numbered_name> names;
  for (std::string& name : list_directory(directory)) {
    numbered_name listed{std::move(name), 0};
    if (keep(listed)) names.push_back(std::move(listed));
  }
  return names;
}

namespace {

// Wine's GetFinalPathNameByHandleW has room for about MAX_PATH units only, and answers a longer
// path with ERROR_MORE_DATA however large the buffer. Wine's own name of the file is that path in
// the NT form, \??\C:\... Windows, which answers any length and so never gets here, names files
// \Device\..., which is no path and is refused.
std::optional<std::wstring> path_wine_gives(HANDLE handle) {
  // A UNICODE_STRING holds at most 65,535 bytes.
  std::vector<std::byte> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
  ULONG used = 0;
  if (!NT_SUCCESS(::NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &used))) {
    return std::nullopt;
  }
  const auto* information = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
  std::wstring_view name(information->Name.Buffer, information->Name.Length / sizeof(wchar_t));
  if (!name.starts_with(L"\\?\?\\")) return std::nullopt;
  return L"\\\\?\\" + std::wstring(name.substr(4));
}

// The handle's path in the \\?\ form, or the error that says why there is none.
std::optional<std::wstring> final_path(HANDLE handle, DWORD& error) {
  std::wstring buffer(512, L'\0');
  for (;;) {
    DWORD length =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = ::GetLastError();
      if (error == ERROR_MORE_DATA) return path_wine_gives(handle);
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

}  // namespace

// The final path of the file the name leads to, as Windows resolves links and junctions.
std::filesystem::path real_path(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(windows::win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  auto fail = [&](DWORD error) {
    return real_path_failure(windows::display_name(path), windows::error_text(error));
  };
  if (handle == INVALID_HANDLE_VALUE) throw fail(::GetLastError());
  DWORD error = ERROR_SUCCESS;
  std::optional<std::wstring> resolved = final_path(handle, error);
  ::CloseHandle(handle);
  if (!resolved) throw fail(error);
  const std::wstring& found = *resolved;
  // The answer carries the \\?\ prefix; without it the path reads as users write it.
  if (found.starts_with(L"\\\\?\\UNC\\")) return L"\\" + found.substr(7);
  if (found.starts_with(L"\\\\?\\") && found.size() >= 6 && found[5] == L':') {
    return found.substr(4);
  }
  return found;
}

// Windows cannot flush a directory; a journal that is created once and then kept spares most
// runs the question.
void sync_directory(const std::filesystem::path&) {}

// NTFS, exFAT and FAT's long names all stop at 255 UTF-16 units.
std::size_t longest_name(const std::filesystem::path&) { return 255; }

std::optional<std::int64_t> free_space(const std::filesystem::path& directory) {
  ULARGE_INTEGER available{};
  // A share's name must end in a backslash, and any folder's may.
  std::wstring name = windows::win32_path(directory);
  if (!name.empty() && name.back() != L'\\') name += L'\\';
  if (!::GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  constexpr std::uint64_t most = std::uint64_t{1} << 62;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(available.QuadPart, most));
}

namespace {

// The name itself, a link or junction included, opened only to be looked at (and, with DELETE,
// to be removed): other handles on the file, whatever their rights, are not in the way.
HANDLE open_entry(const std::filesystem::path& path, DWORD rights) {
  return ::CreateFileW(windows::win32_path(path).c_str(), rights | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// Counted as file::info counts them, so that the two compare.
std::optional<file_identity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION status{};
  if (!::GetFileInformationByHandle(handle, &status)) return std::nullopt;
  file_identity identity;
  identity.device = status.dwVolumeSerialNumber;
  identity.number =
      static_cast<std::uint64_t>(windows::join(status.nFileIndexHigh, status.nFileIndexLow));
  return identity;
}

}  // namespace

std::optional<file_identity> identity_at(const std::filesystem::path& path) {
  HANDLE handle = open_entry(path, 0);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<file_identity> identity = identity_of(handle);
  ::CloseHandle(handle);
  return identity;
}

// A link's attributes say nothing of the size of what it leads to; the handle of an open that
// follows it does.
std::optional<std::int64_t> size_at(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  bool known = ::GetFileSizeEx(handle, &size) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return static_cast<std::int64_t>(size.QuadPart);
}

// Through a handle on the file itself, so that the file looked at is the one removed.
void remove_if_same_file(const std::filesystem::path& path, const file_identity& identity) {
  HANDLE handle = open_entry(path, DELETE);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw remove_failure(windows::display_name(path), windows::error_text(error));
  }
  std::optional<file_identity> there = identity_of(handle);
  DWORD error = ERROR_SUCCESS;
  if (there && there->same_file(identity)) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      error = ::GetLastError();
    }
  }
  ::CloseHandle(handle);
  if (error != ERROR_SUCCESS) {
    throw remove_failure(windows::display_name(path), windows::error_text(error));
  }
}

}  // namespace arcpatch::platform
