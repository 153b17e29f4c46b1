#define _CRT_RAND_S
#include <stdlib.h>

#include <cstdio>

#include "platform/file.hpp"
#include "platform/file_failure.hpp"
#include "platform/temporary_names.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/win32_error.hpp"
#include "platform/windows/win32_path.hpp"

// Windows has no file without a name, so every new file is written under a temporary name and
// moved to its own. The directory itself needs no handle: every call takes a path.
//
// A run's lock file is open without sharing for as long as the run lives, and Windows deletes it
// when that handle closes, also when the process is killed. Windows refuses to delete a file that
// is open that way, so a sweep that can delete a run's lock file, or finds none, knows that the
// run is over and that its temporary files are left over.
namespace arcpatch::platform {
namespace {

using windows::error_text;
using windows::handle_of;
using windows::join;
using windows::NO_HANDLE;
using windows::win32_path;

// 64 bits from the system's random source (rand_s), which nobody can guess ahead of the run.
std::string random_digits() {
  std::string digits;
  for (int half = 0; half < 2; ++half) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) throw random_failure();
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", random);
    digits += hex;
  }
  return digits;
}

std::filesystem::path in(const std::filesystem::path& directory, const std::string& name) {
  std::optional<std::wstring> wide = windows::wide_from_utf8(name);
  return directory.empty() ? std::filesystem::path(*wide) : directory / *wide;
}

// The file `name` in the directory as Windows is given it; messages name it with `in`.
std::wstring at(const std::filesystem::path& directory, const std::string& name) {
  return win32_path(in(directory, name));
}

// Windows refuses a name that is taken with one of these, by whichever kind of file has it.
bool name_taken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool moved(const std::filesystem::path& directory, const std::string& from, const std::string& to,
           DWORD flags) {
  return ::MoveFileExW(at(directory, from).c_str(), at(directory, to).c_str(), flags) != 0;
}

}  // namespace

output_directory output_directory::open(const std::filesystem::path& path) {
  std::filesystem::path opened = path.empty() ? std::filesystem::path(L".") : path;
  DWORD attributes = ::GetFileAttributesW(win32_path(opened).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    throw directory_open_failure(windows::display_name(opened), error_text(::GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw directory_open_failure(windows::display_name(opened), error_text(ERROR_DIRECTORY));
  }
  output_directory directory(NO_HANDLE, path);
  directory.unnamed_files_ = false;
  return directory;
}

output_directory::output_directory(output_directory&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      unnamed_files_(other.unnamed_files_),
      token_(std::move(other.token_)),
      lock_(other.lock_) {
  other.handle_ = NO_HANDLE;
  other.lock_ = NO_HANDLE;
}

output_directory::~output_directory() {
  if (lock_ != NO_HANDLE) ::CloseHandle(handle_of(lock_));
}

std::string output_directory::display(const std::string& name) const {
  return windows::display_name(in(path_, name));
}

// Opened for its attributes only, which no other program's sharing mode keeps out, and without
// following a link.
entry_status output_directory::status_of(const std::string& name) const {
  HANDLE handle =
      ::CreateFileW(at(path_, name).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    throw status_failure(display(name), error_text(error));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  bool got = ::GetFileInformationByHandle(handle, &information) != 0;
  DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!got) throw status_failure(display(name), error_text(error));
  // A link to a directory is replaced like a file; a directory is not.
  DWORD attributes = information.dwFileAttributes;
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  entry_status status;
  status.kind = directory ? entry_kind::directory : entry_kind::other;
  status.identity.device = information.dwVolumeSerialNumber;
  status.identity.number =
      static_cast<std::uint64_t>(join(information.nFileIndexHigh, information.nFileIndexLow));
  return status;
}

void output_directory::take_run_lock() {
  std::string name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string token = random_digits();
    name = lock_name(token);
    HANDLE handle =
        ::CreateFileW(at(path_, name).c_str(), GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      token_ = token;
      lock_ = reinterpret_cast<std::intptr_t>(handle);
      return;
    }
    DWORD error = ::GetLastError();
    if (!name_taken(error)) throw create_failure(display(name), error_text(error));
  }
  throw create_failure(display(name), error_text(ERROR_FILE_EXISTS));
}

std::string output_directory::temporary_name() {
  if (token_.empty()) take_run_lock();
  return platform::temporary_name(token_, random_digits());
}

new_file output_directory::create(const std::string& name, bool replace) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temporary = temporary_name();
    // CREATE_NEW fails on any name that exists, a link included, so nothing planted there is
    // written through; no sharing keeps other programs out of the data while it is written.
    HANDLE handle = ::CreateFileW(at(path_, temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return {*this, file(reinterpret_cast<std::intptr_t>(handle), display(name)), name, temporary,
              replace};
    }
    DWORD error = ::GetLastError();
    if (!name_taken(error)) throw create_failure(display(name), error_text(error));
  }
  throw create_failure(display(name), error_text(ERROR_FILE_EXISTS));
}

void output_directory::remove(const std::string& name) {
  if (!::DeleteFileW(at(path_, name).c_str())) {
    throw remove_failure(display(name), error_text(::GetLastError()));
  }
}

// Each file was flushed before it was moved to its name, and NTFS keeps its own journal of the
// names: nothing is left to wait for.
void output_directory::sync() {}

void output_directory::remove_leftovers(const std::vector<file_identity>& keep) {
  auto remove_unless_kept = [&](const std::string& name) {
    try {
      entry_status status = status_of(name);
      for (const file_identity& kept : keep) {
        if (status.identity.same_file(kept)) return false;
      }
    } catch (const failure&) {
      return false;
    }
    return ::DeleteFileW(at(path_, name).c_str()) != 0 || ::GetLastError() == ERROR_FILE_NOT_FOUND;
  };
  std::filesystem::path listed = path_.empty() ? std::filesystem::path(L".") : path_;
  for (const auto& [token, left] : leftovers_by_run(list_directory(listed))) {
    if (!remove_unless_kept(lock_name(token))) continue;
    for (const std::string& name : left.temporaries) remove_unless_kept(name);
  }
}

new_file::~new_file() {
  data_.close();
  if (!published_ && !temporary_.empty()) {
    ::DeleteFileW(at(directory_->path_, temporary_).c_str());
  }
  if (!replaced_.empty()) ::DeleteFileW(at(directory_->path_, replaced_).c_str());
}

void new_file::write_at(std::int64_t offset, std::span<const std::byte> data) {
  data_.write_at(offset, {data});
}

// Windows has no flush of many files at once, so each one is flushed before it gets its name:
// then no name leads to data that a power cut could take away.
void new_file::close_data() {
  if (data_.handle_ == NO_HANDLE) return;
  data_.sync_data();
  data_.close();
}

std::optional<file_identity> new_file::publish() {
  close_data();
  std::optional<file_identity> replaced;
  if (replace_) {
    replaced = publish_replacing();
  } else {
    publish_new();
  }
  published_ = true;
  return replaced;
}

void new_file::publish_new() {
  if (moved(directory_->path_, temporary_, name_, 0)) return;
  DWORD error = ::GetLastError();
  // Windows answers a move onto a directory with "access denied"; POSIX says why.
  bool directory =
      error == ERROR_ACCESS_DENIED && directory_->status_of(name_).kind == entry_kind::directory;
  throw put_in_place_failure(display_, directory ? windows::IS_A_DIRECTORY : error_text(error));
}

// Windows cannot swap two names in one step, so the old file is moved aside first, and back when
// the new one cannot take its place.
std::optional<file_identity> new_file::publish_replacing() {
  std::string aside = directory_->temporary_name();
  if (!moved(directory_->path_, name_, aside, 0)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) throw put_in_place_failure(display_, error_text(error));
    publish_new();  // the name is free now
    return std::nullopt;
  }
  replaced_ = aside;
  std::optional<file_identity> identity = look_at_replaced();
  if (!moved(directory_->path_, temporary_, name_, 0)) {
    give_back(put_in_place_failure(display_, error_text(::GetLastError())));
  }
  return identity;
}

// A directory that had the name goes back at once: none is ever replaced.
std::optional<file_identity> new_file::look_at_replaced() {
  entry_status status;
  try {
    status = directory_->status_of(replaced_);
  } catch (const failure& error) {
    // What status_of says, about the file being put in place.
    give_back(failure(display_, error.what()));
  }
  if (status.kind == entry_kind::directory) {
    give_back(put_in_place_failure(display_, windows::IS_A_DIRECTORY));
  }
  if (status.kind == entry_kind::missing) {
    give_back(status_failure(display_, error_text(ERROR_FILE_NOT_FOUND)));
  }
  return status.identity;
}

// Before the new file has its name: the replaced file goes back to its own.
void new_file::give_back(failure refused) {
  if (!moved(directory_->path_, replaced_, name_, 0)) {
    DWORD error = ::GetLastError();
    failure lost = put_back_failure(display_, error_text(error), directory_->display(replaced_));
    refused.mark_may_differ(lost.file() + ": " + lost.what());
  }
  replaced_.clear();
  throw refused;
}

void new_file::take_back() {
  if (replaced_.empty()) {
    if (!::DeleteFileW(at(directory_->path_, name_).c_str())) {
      throw remove_failure(display_, error_text(::GetLastError()));
    }
  } else if (!moved(directory_->path_, replaced_, name_, MOVEFILE_REPLACE_EXISTING)) {
    DWORD error = ::GetLastError();
    std::string kept = directory_->display(replaced_);
    replaced_.clear();
    throw put_back_failure(display_, error_text(error), kept);
  }
  replaced_.clear();
  temporary_.clear();
  published_ = false;
}

std::filesystem::path create_private_directory(const std::filesystem::path& parent,
                                               const std::string& prefix) {
  for (;;) {
    std::filesystem::path path = parent / path_from_utf8(prefix + random_digits());
    // The default security of a new directory gives it the creator's rights and those the
    // parent passes on, as for every file the tool creates there.
    if (::CreateDirectoryW(win32_path(path).c_str(), nullptr)) return path;
    DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      throw create_failure(windows::display_name(path), windows::error_text(error));
    }
  }
}

bool own_directory_at(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

void remove_empty_directory(const std::filesystem::path& path) {
  if (!::RemoveDirectoryW(win32_path(path).c_str())) {
    throw remove_failure(windows::display_name(path), windows::error_text(::GetLastError()));
  }
}

}  // namespace arcpatch::platform
