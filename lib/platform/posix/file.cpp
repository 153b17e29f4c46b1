#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/file_failure.hpp"
#include "platform/posix/interrupted_call.hpp"
#include "platform/posix/system.hpp"
#include "platform/stop_hook.hpp"

namespace arcpatch::platform {
namespace {

using posix::call_through_signals;
using posix::fd_of;
using posix::reason;
constexpr when_stopped go_on = when_stopped::go_on;

// Starting the writeback early is only a head start for the flush: a file system that cannot do
// it leaves all the work to the flush, which still reports every failure.
bool writeback_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) { return text; }

std::string display_name(const std::filesystem::path& path) { return path.string(); }

file file::open(const std::filesystem::path& path, open_mode mode) {
  if (mode == open_mode::read_if_updatable &&
      ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    throw open_failure(path.string(), mode, reason(errno));
  }
  // O_NONBLOCK keeps a FIFO or device named like a replacement from stalling the run; the caller
  // refuses anything that is not a regular file once it is open.
  int flags = (mode == open_mode::update ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  int fd = call_through_signals(go_on, [&] { return ::open(path.c_str(), flags); });
  if (fd < 0) throw open_failure(path.string(), mode, reason(errno));
  file opened(fd, path.string());
  struct stat st {};
  if (mode == open_mode::read_if_updatable && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    throw open_failure(path.string(), mode, reason(EISDIR));
  }
  return opened;
}

std::optional<file> file::open_companion(const std::filesystem::path& path, companion_access access,
                                         std::uint32_t permissions, bool& created) {
  created = false;
  int flags =
      (access == companion_access::read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (;;) {
    int fd = call_through_signals(go_on, [&] { return ::open(path.c_str(), flags); });
    if (fd < 0 && errno == ENOENT && access == companion_access::create) {
      // O_EXCL: a name that appears meanwhile, a planted link among them, is never written
      // through; the loop opens it the normal way and the caller looks at what it is.
      fd = call_through_signals(go_on, [&] {
        return ::open(path.c_str(), flags | O_CREAT | O_EXCL, permissions & 0666);
      });
      if (fd < 0 && errno == EEXIST) continue;
      if (fd >= 0) {
        created = true;
        // The umask would narrow the bits; the journal holds the archive's bytes, so it gets
        // exactly the archive's own.
        if (::fchmod(fd, permissions & 0666) != 0) {
          int error = errno;
          ::close(fd);
          throw permissions_failure(path.string(), reason(error));
        }
      }
    }
    // A name too long for its folder cannot lead to a file either. A file that was to be created
    // and is not there is a failure: the folder has gone.
    if (fd < 0 && (errno == ENOENT || errno == ENAMETOOLONG) &&
        access != companion_access::create) {
      return std::nullopt;
    }
    if (fd < 0 && errno == ELOOP) throw symbolic_link_failure(path.string());
    if (fd < 0) throw open_failure(path.string(), access, reason(errno));
    return file(fd, path.string());
  }
}

file::file(file&& other) noexcept : handle_(other.handle_), name_(std::move(other.name_)) {
  other.handle_ = -1;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    name_ = std::move(other.name_);
    other.handle_ = -1;
  }
  return *this;
}

file::~file() { close(); }

void file::close() noexcept {
  if (handle_ >= 0) ::close(fd_of(handle_));
  handle_ = -1;
}

file_info file::info() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) throw status_failure(name_, reason(errno));
  file_info result;
  result.regular = S_ISREG(st.st_mode);
  result.size = st.st_size;
  result.identity = posix::identity_of(st);
  result.identity.size = st.st_size;
  result.identity.modified =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  result.identity.changed =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  result.links = st.st_nlink;
  result.owner = st.st_uid;
  result.permissions = st.st_mode & 07777;
  return result;
}

std::size_t file::read_some(std::span<std::byte> into, when_stopped stopped) {
  ssize_t got = call_through_signals(
      stopped, [&] { return ::read(fd_of(handle_), into.data(), into.size()); });
  if (got >= 0) return static_cast<std::size_t>(got);
  if (errno == EINTR) throw failure::interrupted(name_, stop_asked());
  throw read_failure(name_, reason(errno));
}

void file::read_exact_at(std::int64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t got = call_through_signals(go_on, [&] {
      return ::pread(fd_of(handle_), into.data() + done, into.size() - done,
                     static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
    if (got < 0) throw read_at_failure(name_, offset, into.size(), reason(errno));
    if (got == 0) {
      throw ended_failure(name_, offset, into.size(), offset + static_cast<std::int64_t>(done));
    }
    done += static_cast<std::size_t>(got);
  }
}

void file::write_at(std::int64_t offset, const write_pieces& pieces) {
  std::array<iovec, std::tuple_size_v<write_pieces>> vec{};
  int count = 0;
  std::size_t total = 0;
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    vec[static_cast<std::size_t>(count++)] = {const_cast<std::byte*>(piece.data()), piece.size()};
    total += piece.size();
  }
  iovec* next = vec.data();
  std::size_t written = 0;
  while (written < total) {
    ssize_t put = call_through_signals(go_on, [&] {
      return ::pwritev(fd_of(handle_), next, count - static_cast<int>(next - vec.data()),
                       static_cast<off_t>(offset) + static_cast<off_t>(written));
    });
    if (put <= 0) {
      int error = put < 0 ? errno : ENOSPC;
      throw write_failure(name_, offset, total, reason(error));
    }
    written += static_cast<std::size_t>(put);
    for (auto left = static_cast<std::size_t>(put); left > 0;) {
      std::size_t step = left < next->iov_len ? left : next->iov_len;
      next->iov_base = static_cast<std::byte*>(next->iov_base) + step;
      next->iov_len -= step;
      left -= step;
      if (next->iov_len == 0) ++next;
    }
  }
}

void file::truncate(std::int64_t length) {
  int result = call_through_signals(
      go_on, [&] { return ::ftruncate(fd_of(handle_), static_cast<off_t>(length)); });
  if (result != 0) throw truncate_failure(name_, length, reason(errno));
}

void file::sync_data() {
  if (call_through_signals(go_on, [&] { return ::fdatasync(fd_of(handle_)); }) != 0)
    throw flush_failure(name_, reason(errno));
}

void file::start_writeback(std::int64_t offset, std::int64_t length) {
  int result = call_through_signals(go_on, [&] {
    return ::sync_file_range(fd_of(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                             SYNC_FILE_RANGE_WRITE);
  });
  if (result != 0 && !writeback_unsupported(errno)) {
    throw writeback_failure(name_, offset, length, reason(errno));
  }
}

namespace {

bool try_flock(int fd, int operation, const std::string& name) {
  int result = call_through_signals(go_on, [&] { return ::flock(fd, operation | LOCK_NB); });
  if (result == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throw lock_failure(name, reason(errno));
}

}  // namespace

bool file::try_lock_exclusive() { return try_flock(fd_of(handle_), LOCK_EX, name_); }

bool file::try_lock_shared() { return try_flock(fd_of(handle_), LOCK_SH, name_); }

// Only a regular file can be one that a mode reads or writes: a pipe, a terminal or a device
// gives none, as on Windows, and its caller need look at no file of its own.
std::optional<file_identity> identity_of_handle(std::intptr_t handle) {
  struct stat st {};
  if (handle < 0 || handle > INT_MAX) return std::nullopt;
  if (::fstat(static_cast<int>(handle), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return posix::identity_of(st);
}

std::uint64_t current_user() { return ::geteuid(); }

}  // namespace arcpatch::platform
