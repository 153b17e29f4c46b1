#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"
#include "platform/file_failure.hpp"
#include "platform/posix/interrupted_call.hpp"
#include "platform/posix/system.hpp"
#include "platform/temporary_names.hpp"

// A run's lock file is an flock lock, held from before the run's first temporary file is made
// until its last one is gone; the kernel lets it go when the run dies. A sweep removes the files
// of a run only while it holds that run's lock itself, so never those of a run that is alive.
// Where the file system has no locks no sweep can take one either, and nothing is removed.
namespace arcpatch::platform {
namespace {

using posix::call_through_signals;
using posix::fd_of;
using posix::reason;
constexpr when_stopped go_on = when_stopped::go_on;

// O_TMPFILE is refused with one of these where the kernel or the file system lacks it.
bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// 64 bits from the kernel's random source, which nobody can guess ahead of the run.
std::string random_digits() {
  std::array<unsigned char, RANDOM_DIGITS / 2> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    ssize_t n = call_through_signals(
        go_on, [&] { return ::getrandom(random.data() + got, random.size() - got, 0); });
    if (n < 0) throw random_failure(reason(errno));
    got += static_cast<std::size_t>(n);
  }
  std::string digits;
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    digits += hex;
  }
  return digits;
}

// 0, or why the exclusive lock could not be taken at once.
int lock_now(int fd) {
  int result = call_through_signals(go_on, [&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
  return result == 0 ? 0 : errno;
}

// Whether `name` in the directory still leads to the file open as `fd`.
bool still_named(int directory, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The lock file of the run with this token, locked here, once that run has ended; -1 when it has
// none. Empty while the run is alive, and when that cannot be told.
std::optional<int> lock_of_ended_run(int directory, const std::string& token) {
  int fd =
      ::openat(directory, lock_name(token).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<int>(-1) : std::nullopt;
  if (lock_now(fd) == 0) return fd;
  ::close(fd);
  return std::nullopt;
}

// Removes `name` unless it is one of the files to keep.
void remove_unless_kept(int directory, const std::string& name,
                        const std::vector<file_identity>& keep) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  file_identity found = posix::identity_of(st);
  for (const file_identity& kept : keep) {
    if (found.same_file(kept)) return;
  }
  ::unlinkat(directory, name.c_str(), 0);
}

// 0, or why `from` could not get the name `to`. A file system without RENAME_NOREPLACE still has
// link, which never replaces either.
int rename_without_replacing(int directory, const std::string& from, const std::string& to) {
  if (call_through_signals(go_on, [&] {
        return ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (call_through_signals(go_on, [&] {
        return ::linkat(directory, from.c_str(), directory, to.c_str(), 0);
      }) != 0) {
    return errno;
  }
  ::unlinkat(directory, from.c_str(), 0);
  return 0;
}

}  // namespace

output_directory output_directory::open(const std::filesystem::path& path) {
  std::filesystem::path opened = path.empty() ? std::filesystem::path(".") : path;
  int fd = call_through_signals(
      go_on, [&] { return ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) throw directory_open_failure(opened.string(), reason(errno));
  output_directory directory(fd, path);
  // A nameless file gets its name through its entry in /proc.
  directory.unnamed_files_ = ::access("/proc/self/fd", X_OK) == 0;
  return directory;
}

output_directory::output_directory(output_directory&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      unnamed_files_(other.unnamed_files_),
      token_(std::move(other.token_)),
      lock_(other.lock_) {
  other.handle_ = -1;
  other.lock_ = -1;
}

output_directory::~output_directory() {
  if (lock_ >= 0) {
    ::unlinkat(fd_of(handle_), lock_name(token_).c_str(), 0);
    ::close(fd_of(lock_));
  }
  if (handle_ >= 0) ::close(fd_of(handle_));
}

std::string output_directory::display(const std::string& name) const {
  return path_.empty() ? name : (path_ / name).string();
}

entry_status output_directory::status_of(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    throw status_failure(display(name), reason(errno));
  }
  entry_status status;
  status.kind = S_ISDIR(st.st_mode) ? entry_kind::directory : entry_kind::other;
  status.identity = posix::identity_of(st);
  return status;
}

// The lock file is made first and locked after: a sweep that opens it in between finds it
// unlocked and removes it, so the run checks that the name still leads to the file it locked,
// and takes another token when it does not.
void output_directory::take_run_lock() {
  int directory = fd_of(handle_);
  std::string name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string token = random_digits();
    name = lock_name(token);
    // The mode lets the umask decide, so that a sweep by another user can look at the lock.
    int fd = call_through_signals(go_on, [&] {
      return ::openat(directory, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDONLY | O_CLOEXEC,
                      0666);
    });
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw create_failure(display(name), reason(errno));
    }
    if (lock_now(fd) != EWOULDBLOCK && still_named(directory, name, fd)) {
      token_ = token;
      lock_ = fd;
      return;
    }
    ::close(fd);
  }
  throw create_failure(display(name), reason(EEXIST));
}

std::string output_directory::temporary_name() {
  if (token_.empty()) take_run_lock();
  return platform::temporary_name(token_, random_digits());
}

new_file output_directory::create(const std::string& name, bool replace) {
  auto fail = [&](int error) { return create_failure(display(name), reason(error)); };
  // The mode lets the umask decide, as for any file a program creates.
  constexpr mode_t mode = 0666;
  if (!replace && unnamed_files_) {
    int fd = call_through_signals(go_on, [&] {
      return ::openat(fd_of(handle_), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    });
    if (fd >= 0) return {*this, file(fd, display(name)), name, "", false};
    if (!unnamed_files_unsupported(errno)) throw fail(errno);
    unnamed_files_ = false;
  }
  // O_EXCL and O_NOFOLLOW: a file or link planted under the name is never written through.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temporary = temporary_name();
    int fd = call_through_signals(go_on, [&] {
      return ::openat(fd_of(handle_), temporary.c_str(),
                      O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
    });
    if (fd >= 0) return {*this, file(fd, display(name)), name, temporary, replace};
    if (errno != EEXIST) throw fail(errno);
  }
  throw fail(EEXIST);
}

void output_directory::remove(const std::string& name) {
  if (call_through_signals(go_on, [&] { return ::unlinkat(fd_of(handle_), name.c_str(), 0); }) !=
      0) {
    throw remove_failure(display(name), reason(errno));
  }
}

// One flush of the whole file system instead of one for each file: each of those would wait for
// the disk on its own, which for thousands of small files takes many times longer.
void output_directory::sync() {
  std::string name = path_.empty() ? "." : path_.string();
  int fd = fd_of(handle_);
  if (call_through_signals(go_on, [&] { return ::syncfs(fd); }) != 0 ||
      call_through_signals(go_on, [&] { return ::fsync(fd); }) != 0) {
    throw flush_failure(name, reason(errno));
  }
}

void output_directory::remove_leftovers(const std::vector<file_identity>& keep) {
  int directory = fd_of(handle_);
  for (const auto& [token, left] : leftovers_by_run(list_directory(path_.empty() ? "." : path_))) {
    std::optional<int> lock = lock_of_ended_run(directory, token);
    if (!lock) continue;
    for (const std::string& name : left.temporaries) remove_unless_kept(directory, name, keep);
    if (*lock >= 0) {
      remove_unless_kept(directory, lock_name(token), keep);
      ::close(*lock);
    }
  }
}

new_file::~new_file() {
  data_.close();
  int directory = fd_of(directory_->handle_);
  if (!published_ && !temporary_.empty()) ::unlinkat(directory, temporary_.c_str(), 0);
  if (!replaced_.empty()) ::unlinkat(directory, replaced_.c_str(), 0);
}

void new_file::write_at(std::int64_t offset, std::span<const std::byte> data) {
  data_.write_at(offset, {data});
}

void new_file::close_data() {
  if (!temporary_.empty()) data_.close();
}

std::optional<file_identity> new_file::publish() {
  std::optional<file_identity> replaced;
  if (temporary_.empty()) {
    // linkat never replaces: a file that appeared under the name meanwhile stays as it is.
    std::string handle = "/proc/self/fd/" + std::to_string(data_.handle_);
    if (call_through_signals(go_on, [&] {
          return ::linkat(AT_FDCWD, handle.c_str(), fd_of(directory_->handle_), name_.c_str(),
                          AT_SYMLINK_FOLLOW);
        }) != 0) {
      throw put_in_place_failure(display_, reason(errno));
    }
  } else {
    data_.close();
    if (replace_) {
      replaced = publish_replacing();
    } else {
      publish_new();
    }
  }
  published_ = true;
  data_.close();
  return replaced;
}

void new_file::publish_new() {
  if (int error = rename_without_replacing(fd_of(directory_->handle_), temporary_, name_)) {
    throw put_in_place_failure(display_, reason(error));
  }
}

// Where the file system can swap two names in one step, the name leads to the old file or to the
// new one at every moment, and the old one gets the temporary name. Elsewhere the old file is
// moved aside first, and back when the new one cannot take its place.
std::optional<file_identity> new_file::publish_replacing() {
  int directory = fd_of(directory_->handle_);
  auto fail = [&](int error) { return put_in_place_failure(display_, reason(error)); };
  if (call_through_signals(go_on, [&] {
        return ::renameat2(directory, temporary_.c_str(), directory, name_.c_str(),
                           RENAME_EXCHANGE);
      }) == 0) {
    replaced_ = temporary_;
    return look_at_replaced();
  }
  int error = errno;
  if (error == ENOENT) {
    publish_new();  // the name is free now
    return std::nullopt;
  }
  if (error != EINVAL && error != ENOSYS) throw fail(error);
  std::string aside = directory_->temporary_name();
  if (call_through_signals(go_on, [&] {
        return ::renameat(directory, name_.c_str(), directory, aside.c_str());
      }) != 0) {
    if (errno != ENOENT) throw fail(errno);
    publish_new();
    return std::nullopt;
  }
  replaced_ = aside;
  std::optional<file_identity> identity = look_at_replaced();
  if (int failed = rename_without_replacing(directory, temporary_, name_)) {
    give_back(put_in_place_failure(display_, reason(failed)));
  }
  return identity;
}

// A directory that had the name goes back at once: none is ever replaced.
std::optional<file_identity> new_file::look_at_replaced() {
  struct stat st {};
  if (::fstatat(fd_of(directory_->handle_), replaced_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    give_back(replaced_status_failure(display_, reason(errno)));
  }
  if (S_ISDIR(st.st_mode)) give_back(put_in_place_failure(display_, reason(EISDIR)));
  return posix::identity_of(st);
}

// Before the new file's publication is complete: its data goes back to the temporary name, if it
// had left it, and the replaced file to its own name.
void new_file::give_back(failure refused) {
  int directory = fd_of(directory_->handle_);
  bool swapped = replaced_ == temporary_;
  int back = call_through_signals(go_on, [&] {
    return swapped ? ::renameat2(directory, replaced_.c_str(), directory, name_.c_str(),
                                 RENAME_EXCHANGE)
                   : ::renameat(directory, replaced_.c_str(), directory, name_.c_str());
  });
  if (back != 0) {
    int error = errno;
    failure lost = put_back_failure(display_, reason(error), directory_->display(replaced_));
    refused.mark_may_differ(lost.file() + ": " + lost.what());
  }
  replaced_.clear();
  throw refused;
}

void new_file::take_back() {
  int directory = fd_of(directory_->handle_);
  if (replaced_.empty()) {
    if (call_through_signals(go_on, [&] { return ::unlinkat(directory, name_.c_str(), 0); }) != 0) {
      throw remove_failure(display_, reason(errno));
    }
  } else if (call_through_signals(go_on, [&] {
               return ::renameat(directory, replaced_.c_str(), directory, name_.c_str());
             }) != 0) {
    int error = errno;
    std::string kept = directory_->display(replaced_);
    replaced_.clear();
    throw put_back_failure(display_, reason(error), kept);
  }
  replaced_.clear();
  temporary_.clear();
  published_ = false;
}

std::filesystem::path create_private_directory(const std::filesystem::path& parent,
                                               const std::string& prefix) {
  for (;;) {
    std::filesystem::path path = parent / (prefix + random_digits());
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) throw create_failure(path.string(), reason(errno));
  }
}

bool own_directory_at(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid();
}

void remove_empty_directory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) throw remove_failure(path.string(), reason(errno));
}

}  // namespace arcpatch::platform
