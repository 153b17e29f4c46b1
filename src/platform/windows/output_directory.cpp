#define _CRT_RAND_S
#include <stdlib.h>

#include <cstdio>

#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/win32_error.hpp"

// Windows has no file without a name, so every new file is written under a temporary name and
// moved to its own. The directory itself needs no handle: every call takes a path.
namespace arcpatch::platform {
namespace {

using windows::error_text;

constexpr std::intptr_t NO_HANDLE = -1;

// A name that nobody can guess ahead of the run: 64 bits from the system's random source
// (rand_s). It starts with a dot and does not end in .raw, so that a patch run never takes it for
// a replacement.
std::string temporary_name() {
  std::string name = ".arcpatch-";
  for (int half = 0; half < 2; ++half) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) throw failure("", "cannot get random bytes");
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", random);
    name += hex;
  }
  return name + ".tmp";
}

std::filesystem::path in(const std::filesystem::path& directory, const std::string& name) {
  std::optional<std::wstring> wide = windows::wide_from_utf8(name);
  return directory.empty() ? std::filesystem::path(*wide) : directory / *wide;
}

}  // namespace

output_directory output_directory::open(const std::filesystem::path& path) {
  std::filesystem::path opened = path.empty() ? std::filesystem::path(L".") : path;
  DWORD attributes = ::GetFileAttributesW(opened.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    throw failure(windows::display_name(opened),
                  "cannot open directory: " + error_text(::GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw failure(windows::display_name(opened),
                  "cannot open directory: " + error_text(ERROR_DIRECTORY));
  }
  output_directory directory(NO_HANDLE, path);
  directory.unnamed_files_ = false;
  return directory;
}

output_directory::output_directory(output_directory&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), unnamed_files_(other.unnamed_files_) {
  other.handle_ = NO_HANDLE;
}

output_directory::~output_directory() = default;

std::string output_directory::display(const std::string& name) const {
  return windows::display_name(in(path_, name));
}

entry_kind output_directory::kind_of(const std::string& name) const {
  DWORD attributes = ::GetFileAttributesW(in(path_, name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return entry_kind::missing;
    throw failure(display(name), "cannot get status: " + error_text(error));
  }
  // A link to a directory is replaced like a file; a directory is not.
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return directory ? entry_kind::directory : entry_kind::other;
}

new_file output_directory::create(const std::string& name, bool replace) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temporary = temporary_name();
    // CREATE_NEW fails on any name that exists, a link included, so nothing planted there is
    // written through; no sharing keeps other programs out of the data while it is written.
    HANDLE handle = ::CreateFileW(in(path_, temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return {*this, file(reinterpret_cast<std::intptr_t>(handle), display(name)), name, temporary,
              replace};
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw failure(display(name), "cannot create: " + error_text(error));
    }
  }
  throw failure(display(name), "cannot create: " + error_text(ERROR_FILE_EXISTS));
}

void output_directory::remove(const std::string& name) {
  if (!::DeleteFileW(in(path_, name).c_str())) {
    throw failure(display(name), "cannot remove: " + error_text(::GetLastError()));
  }
}

// Each file was flushed before it was moved to its name, and NTFS keeps its own journal of the
// names: nothing is left to wait for.
void output_directory::sync() {}

new_file::~new_file() {
  data_.close();
  if (!published_ && !temporary_.empty()) {
    ::DeleteFileW(in(directory_->path_, temporary_).c_str());
  }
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

void new_file::publish() {
  close_data();
  DWORD flags = replace_ ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!::MoveFileExW(in(directory_->path_, temporary_).c_str(),
                     in(directory_->path_, name_).c_str(), flags)) {
    DWORD error = ::GetLastError();
    // Windows answers a move onto a directory with "access denied"; POSIX says why.
    bool directory =
        error == ERROR_ACCESS_DENIED && directory_->kind_of(name_) == entry_kind::directory;
    throw failure(display_,
                  "cannot put in place: " + (directory ? "Is a directory" : error_text(error)));
  }
  published_ = true;
}

}  // namespace arcpatch::platform
