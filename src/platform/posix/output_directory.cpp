#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.hpp"
#include "platform/file.hpp"

namespace arcpatch::platform {
namespace {

std::string reason(int error) { return std::strerror(error); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// O_TMPFILE is refused with one of these where the kernel or the file system lacks it.
bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A name that nobody can guess ahead of the run: 64 bits from the kernel's random source. It
// starts with a dot and does not end in .raw, so that a patch run never takes it for a
// replacement.
std::string temporary_name() {
  std::array<unsigned char, 8> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failure("", "cannot get random bytes: " + reason(errno));
    got += static_cast<std::size_t>(n);
  }
  std::string name = ".arcpatch-";
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name + ".tmp";
}

}  // namespace

output_directory output_directory::open(const std::filesystem::path& path) {
  std::filesystem::path opened = path.empty() ? std::filesystem::path(".") : path;
  int fd;
  do {
    fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw failure(opened.string(), "cannot open directory: " + reason(errno));
  output_directory directory(fd, path);
  // A nameless file gets its name through its entry in /proc.
  directory.unnamed_files_ = ::access("/proc/self/fd", X_OK) == 0;
  return directory;
}

output_directory::output_directory(output_directory&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), unnamed_files_(other.unnamed_files_) {
  other.handle_ = -1;
}

output_directory::~output_directory() {
  if (handle_ >= 0) ::close(fd_of(handle_));
}

std::string output_directory::display(const std::string& name) const {
  return path_.empty() ? name : (path_ / name).string();
}

entry_kind output_directory::kind_of(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return entry_kind::missing;
    throw failure(display(name), "cannot get status: " + reason(errno));
  }
  return S_ISDIR(st.st_mode) ? entry_kind::directory : entry_kind::other;
}

new_file output_directory::create(const std::string& name, bool replace) {
  auto fail = [&](int error) { return failure(display(name), "cannot create: " + reason(error)); };
  // The mode lets the umask decide, as for any file a program creates.
  constexpr mode_t mode = 0666;
  if (!replace && unnamed_files_) {
    int fd = ::openat(fd_of(handle_), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return {*this, file(fd, display(name)), name, "", false};
    if (!unnamed_files_unsupported(errno)) throw fail(errno);
    unnamed_files_ = false;
  }
  // O_EXCL and O_NOFOLLOW: a file or link planted under the name is never written through.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temporary = temporary_name();
    int fd = ::openat(fd_of(handle_), temporary.c_str(),
                      O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return {*this, file(fd, display(name)), name, temporary, replace};
    if (errno != EEXIST && errno != EINTR) throw fail(errno);
  }
  throw fail(EEXIST);
}

void output_directory::remove(const std::string& name) {
  if (::unlinkat(fd_of(handle_), name.c_str(), 0) != 0) {
    throw failure(display(name), "cannot remove: " + reason(errno));
  }
}

// One flush of the whole file system instead of one for each file: each of those would wait for
// the disk on its own, which for thousands of small files takes many times longer.
void output_directory::sync() {
  std::string name = path_.empty() ? "." : path_.string();
  if (::syncfs(fd_of(handle_)) != 0 || ::fsync(fd_of(handle_)) != 0) {
    throw failure(name, "cannot flush to disk: " + reason(errno));
  }
}

new_file::~new_file() {
  data_.close();
  if (!published_ && !temporary_.empty()) {
    ::unlinkat(fd_of(directory_->handle_), temporary_.c_str(), 0);
  }
}

void new_file::write_at(std::int64_t offset, std::span<const std::byte> data) {
  data_.write_at(offset, {data});
}

void new_file::close_data() {
  if (!temporary_.empty()) data_.close();
}

void new_file::publish() {
  int directory = fd_of(directory_->handle_);
  auto fail = [&](int error) { return failure(display_, "cannot put in place: " + reason(error)); };
  if (temporary_.empty()) {
    // linkat never replaces: a file that appeared under the name meanwhile stays as it is.
    std::string handle = "/proc/self/fd/" + std::to_string(data_.handle_);
    if (::linkat(AT_FDCWD, handle.c_str(), directory, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      throw fail(errno);
    }
  } else {
    data_.close();
    if (replace_) {
      if (::renameat(directory, temporary_.c_str(), directory, name_.c_str()) != 0) {
        throw fail(errno);
      }
    } else if (::renameat2(directory, temporary_.c_str(), directory, name_.c_str(),
                           RENAME_NOREPLACE) != 0) {
      // A file system without RENAME_NOREPLACE still has link, which never replaces either.
      if (errno != EINVAL && errno != ENOSYS) throw fail(errno);
      if (::linkat(directory, temporary_.c_str(), directory, name_.c_str(), 0) != 0) {
        throw fail(errno);
      }
      ::unlinkat(directory, temporary_.c_str(), 0);
    }
  }
  published_ = true;
  data_.close();
}

}  // namespace arcpatch::platform
