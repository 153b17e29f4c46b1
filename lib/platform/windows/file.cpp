#include "platform/file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file_failure.hpp"
#include "platform/stop_hook.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/stoppable_call.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/win32_error.hpp"
#include "platform/windows/win32_path.hpp"

// Positioned reads and writes pass their offset in an OVERLAPPED on a handle opened for
// synchronous use. Unlike pread and pwrite they also move the handle's file position; no handle
// mixes them with read_some, which reads from that position.
namespace arcpatch::platform {
namespace {

using windows::error_text;
using windows::handle_of;
using windows::join;
using windows::NO_HANDLE;
using windows::win32_path;

// ReadFile and WriteFile count in 32 bits; larger spans go in steps of this size.
constexpr std::size_t MAX_STEP = std::size_t{1} << 30;

DWORD step_of(std::size_t remaining) { return static_cast<DWORD>(std::min(remaining, MAX_STEP)); }

OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return where;
}

bool names_directory(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows answers a directory opened for writing with "access denied"; POSIX says why.
std::string open_error_text(DWORD error, const std::filesystem::path& path) {
  return error == ERROR_ACCESS_DENIED && names_directory(path) ? windows::IS_A_DIRECTORY
                                                               : error_text(error);
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) {
  // The narrow path constructor would read the text in the C library's locale, not as UTF-8.
  std::optional<std::wstring> wide = windows::wide_from_utf8(text);
  if (!wide) throw encoding_failure(text);
  return *wide;
}

std::string display_name(const std::filesystem::path& path) { return windows::display_name(path); }

file file::open(const std::filesystem::path& path, open_mode mode) {
  // Windows decides the right to update a file when it is opened for that. Asking through a
  // handle that is closed at once keeps the one returned unable to write.
  if (mode == open_mode::read_if_updatable) open(path, open_mode::update);
  bool update = mode == open_mode::update;
  // Other programs may go on reading, writing or renaming the file as on POSIX; the lock is what
  // keeps a second run out. Backup semantics let a directory open for reading, so that the
  // caller refuses it as not a regular file, as it does on POSIX.
  HANDLE handle =
      ::CreateFileW(win32_path(path).c_str(), update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    update ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // Opened for reading, a directory is no failure: it opens with backup semantics.
    throw open_failure(display_name(path), mode,
                       update ? open_error_text(error, path) : error_text(error));
  }
  return file(reinterpret_cast<std::intptr_t>(handle), display_name(path));
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its target,
// so that it can be refused rather than written through.
std::optional<file> file::open_companion(const std::filesystem::path& path, companion_access access,
                                         std::uint32_t, bool& created) {
  created = false;
  bool read_only = access == companion_access::read;
  DWORD rights = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  for (;;) {
    HANDLE handle = ::CreateFileW(win32_path(path).c_str(), rights,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    if (handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_NOT_FOUND &&
        access == companion_access::create) {
      handle = ::CreateFileW(
          win32_path(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      if (error == ERROR_FILE_EXISTS) continue;
      created = handle != INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) {
      // A name too long for its folder cannot lead to a file either. A file that was to be
      // created and is not there is a failure: the folder has gone, or the name cannot be.
      bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_FILENAME_EXCED_RANGE ||
                    error == ERROR_INVALID_NAME;
      if (absent && access != companion_access::create) return std::nullopt;
      throw open_failure(display_name(path), access, open_error_text(error, path));
    }
    file opened(reinterpret_cast<std::intptr_t>(handle), display_name(path));
    BY_HANDLE_FILE_INFORMATION status{};
    if (::GetFileInformationByHandle(handle, &status) &&
        (status.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      throw symbolic_link_failure(display_name(path));
    }
    return opened;
  }
}

file::file(file&& other) noexcept : handle_(other.handle_), name_(std::move(other.name_)) {
  other.handle_ = NO_HANDLE;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    name_ = std::move(other.name_);
    other.handle_ = NO_HANDLE;
  }
  return *this;
}

file::~file() { close(); }

void file::close() noexcept {
  if (handle_ == NO_HANDLE) return;
  // Windows releases a lock with its handle only when it gets round to it; unlocking first lets
  // the next run in at once. A handle that holds no lock makes this fail harmlessly.
  OVERLAPPED whole = at_offset(0);
  ::UnlockFileEx(handle_of(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(handle_of(handle_));
  handle_ = NO_HANDLE;
}

file_info file::info() const {
  file_info result;
  // Pipes and devices (NUL, CON) have no file information; they are not regular files.
  if (::GetFileType(handle_of(handle_)) != FILE_TYPE_DISK) return result;
  BY_HANDLE_FILE_INFORMATION status{};
  if (!::GetFileInformationByHandle(handle_of(handle_), &status)) {
    throw status_failure(name_, error_text(::GetLastError()));
  }
  result.regular = (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  result.size = join(status.nFileSizeHigh, status.nFileSizeLow);
  result.identity.device = status.dwVolumeSerialNumber;
  result.identity.number =
      static_cast<std::uint64_t>(join(status.nFileIndexHigh, status.nFileIndexLow));
  result.identity.size = result.size;
  result.identity.modified =
      join(status.ftLastWriteTime.dwHighDateTime, status.ftLastWriteTime.dwLowDateTime);
  // The change time, which setting the times back moves on, is only in the basic information.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo, &basic, sizeof basic)) {
    throw status_failure(name_, error_text(::GetLastError()));
  }
  result.identity.changed = basic.ChangeTime.QuadPart;
  result.links = status.nNumberOfLinks;
  return result;
}

std::size_t file::read_some(std::span<std::byte> into, when_stopped stopped) {
  DWORD got = 0;
  DWORD error = ERROR_SUCCESS;
  {
    windows::stoppable_call marked(stopped == when_stopped::give_up);
    if (!::ReadFile(handle_of(handle_), into.data(), step_of(into.size()), &got, nullptr)) {
      error = ::GetLastError();
    }
  }
  if (error == ERROR_SUCCESS) return got;
  // The far end of a pipe has closed: that is its end of file.
  if (error == ERROR_BROKEN_PIPE) return 0;
  if (error == ERROR_OPERATION_ABORTED) {
    if (int stop = stop_asked(); stop != 0) throw failure::interrupted(name_, stop);
  }
  throw read_failure(name_, error_text(error));
}

void file::read_exact_at(std::int64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    OVERLAPPED where = at_offset(offset + static_cast<std::int64_t>(done));
    DWORD got = 0;
    if (!::ReadFile(handle_of(handle_), into.data() + done, step_of(into.size() - done), &got,
                    &where)) {
      DWORD error = ::GetLastError();
      // A read that starts at or past the end fails with this instead of returning 0 bytes.
      if (error != ERROR_HANDLE_EOF) {
        throw read_at_failure(name_, offset, into.size(), error_text(error));
      }
    }
    if (got == 0) {
      throw ended_failure(name_, offset, into.size(), offset + static_cast<std::int64_t>(done));
    }
    done += got;
  }
}

// WriteFileGather would need unbuffered I/O on page-aligned buffers, so the pieces go one
// WriteFile after the other.
void file::write_at(std::int64_t offset, const write_pieces& pieces) {
  std::size_t total = 0;
  for (auto piece : pieces) total += piece.size();
  std::int64_t at = offset;
  for (auto piece : pieces) {
    while (!piece.empty()) {
      OVERLAPPED where = at_offset(at);
      DWORD put = 0;
      bool wrote =
          ::WriteFile(handle_of(handle_), piece.data(), step_of(piece.size()), &put, &where);
      if (!wrote || put == 0) {
        // A write that succeeds without moving a byte has run out of room.
        DWORD error = wrote ? ERROR_DISK_FULL : ::GetLastError();
        throw write_failure(name_, offset, total, error_text(error));
      }
      piece = piece.subspan(put);
      at += put;
    }
  }
}

void file::truncate(std::int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!::SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    throw truncate_failure(name_, length, error_text(::GetLastError()));
  }
}

void file::sync_data() {
  if (!::FlushFileBuffers(handle_of(handle_))) {
    throw flush_failure(name_, error_text(::GetLastError()));
  }
}

// Windows has no call that starts writing cached data of a range without waiting for it;
// FlushFileBuffers waits, for the whole file. Its cache manager begins writing dirty pages out on
// its own within about a second, which is what this asks for, and sync_data does the rest.
void file::start_writeback(std::int64_t, std::int64_t) {}

// A byte-range lock over every possible offset. Unlike flock it is mandatory: while the run
// holds it, other programs can neither read nor write the archive.
namespace {

bool try_lock_whole(HANDLE handle, DWORD flags, const std::string& name) {
  OVERLAPPED whole = at_offset(0);
  if (::LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    return true;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION) return false;
  throw lock_failure(name, error_text(error));
}

}  // namespace

bool file::try_lock_exclusive() {
  return try_lock_whole(handle_of(handle_), LOCKFILE_EXCLUSIVE_LOCK, name_);
}

// A shared lock keeps every handle from writing, its own included; other programs can still read.
bool file::try_lock_shared() { return try_lock_whole(handle_of(handle_), 0, name_); }

std::optional<file_identity> identity_of_handle(std::intptr_t held) {
  auto handle = reinterpret_cast<HANDLE>(held);
  FILE_ID_INFO id{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  static_assert(sizeof id.FileId.Identifier >= sizeof index);
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  file_identity identity;
  identity.device = static_cast<std::uint32_t>(id.VolumeSerialNumber);
  identity.number = index;
  return identity;
}

// Windows files have owners of another kind, which the journal's owner check does not compare.
std::uint64_t current_user() { return 0; }

}  // namespace arcpatch::platform
