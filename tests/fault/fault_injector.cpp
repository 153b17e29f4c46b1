// Preloaded (LD_PRELOAD) into arcpatch by the end-to-end tests, and into the power-cut harness's
// sample writer, so that the tool needs no test hook. It does two things, each switched on by
// its own variables.
//
// It counts, fails or holds up the calls that can change the archive (writes, truncates, syncs
// and the start of writeback), and reads from the file position, which the tool makes only on
// replacement files. Only calls on the file named by ARCPATCH_FAULT_TARGET count, so printing and
// the tool's other files are left alone.
//
//   ARCPATCH_FAULT_TARGET  path of the archive, or of a directory: then the calls on every file
//                          in it count, files without a name (O_TMPFILE) included, as do
//                          syncfs and fsync on the directory itself
//   ARCPATCH_FAULT_LOG     file that gets one line per counted call,
//                          "<n> <call> <offset> <length>", and "failed <n>" or "paused <n>" for
//                          each call acted on
//   ARCPATCH_FAULT_AT      the number (from 1) of the call to act on; without it calls are only
//                          counted
//   ARCPATCH_FAULT_ACTION  enospc, eio or einval: that call fails with that error; eio-from: that
//                          call and every later one fail with EIO; pause: before that call,
//                          write a byte to descriptor ARCPATCH_FAULT_READY_FD and wait for one
//                          (or the end) on ARCPATCH_FAULT_GO_FD; pause-eintr: pause, then fail
//                          the call with EINTR, as a signal that came while it waited would
//   ARCPATCH_FAULT_CALLS   renames: with a directory as the target, the calls that count are
//                          instead those that give a file a name in it (rename, renameat,
//                          renameat2, link, linkat), logged with offset and length 0
//   ARCPATCH_FAULT_NO_EXCHANGE  set: renameat2 refuses RENAME_EXCHANGE in the target directory
//                          with EINVAL, as a file system without it does; such calls do not count
//
// It records, for the power-cut harness to replay, every call that changes a file inside one
// folder or the folder itself, with the bytes written (the format is in call_record.hpp).
//
//   ARCPATCH_FAULT_RECORD     the log; it must lie outside the folder
//   ARCPATCH_FAULT_WATCH_DIR  the folder
//
// Descriptors are named through /proc/self/fd, so a file is followed across renames and links
// without tracking every open. Writes that bypass these calls (stdio's buffers, mmap,
// copy_file_range, libc calling itself) are not seen; the harness notices them, because the
// recorded calls then fail to rebuild the folder the run left. sync_file_range is not recorded:
// it only starts writeback and makes nothing durable.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault/call_record.hpp"

using arcpatch::testing::call_kind;
using arcpatch::testing::call_record_head;

namespace {

enum class action { none, fail_once, fail_from, pause, pause_then_fail };

struct settings {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string directory;  // the target's real path when it is a directory
  std::string log;
  bool renames = false;      // name calls count in place of data calls
  bool no_exchange = false;  // RENAME_EXCHANGE is refused
  long at = 0;
  action act = action::none;
  int error = 0;
  int ready_fd = -1;
  int go_fd = -1;
};

template <typename function>
function next_definition(const char* name) {
  return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

long number_from(const char* variable, long fallback) {
  const char* text = std::getenv(variable);
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

void read_action(settings& s) {
  const char* name = std::getenv("ARCPATCH_FAULT_ACTION");
  std::string act = name == nullptr ? "" : name;
  if (act == "enospc" || act == "eio" || act == "einval") s.act = action::fail_once;
  if (act == "eio-from") s.act = action::fail_from;
  if (act == "pause") s.act = action::pause;
  if (act == "pause-eintr") s.act = action::pause_then_fail;
  s.error = act == "enospc"        ? ENOSPC
            : act == "einval"      ? EINVAL
            : act == "pause-eintr" ? EINTR
                                   : EIO;
  s.ready_fd = static_cast<int>(number_from("ARCPATCH_FAULT_READY_FD", -1));
  s.go_fd = static_cast<int>(number_from("ARCPATCH_FAULT_GO_FD", -1));
}

settings load_settings() {
  settings s;
  const char* target = std::getenv("ARCPATCH_FAULT_TARGET");
  const char* log = std::getenv("ARCPATCH_FAULT_LOG");
  struct stat st {};
  if (target == nullptr || log == nullptr || ::stat(target, &st) != 0) return s;
  s.active = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  if (S_ISDIR(st.st_mode)) {
    char* real = ::realpath(target, nullptr);
    if (real != nullptr) s.directory = std::string(real) + "/";
    std::free(real);
  }
  s.log = log;
  const char* calls = std::getenv("ARCPATCH_FAULT_CALLS");
  s.renames = calls != nullptr && std::string_view(calls) == "renames";
  s.no_exchange = std::getenv("ARCPATCH_FAULT_NO_EXCHANGE") != nullptr;
  s.at = number_from("ARCPATCH_FAULT_AT", 0);
  if (s.at > 0) read_action(s);
  return s;
}

const settings& current() {
  static const settings s = load_settings();
  return s;
}

// The log and the pause signal go through libc's own write and read, so they are never counted.
ssize_t real_write(int fd, const void* data, size_t length) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, length);
}

void log_line(const std::string& line) {
  int fd = ::open(current().log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (real_write(fd, line.data(), line.size()) < 0) std::perror("fault injector log");
  ::close(fd);
}

void pause_here() {
  static auto real_read = next_definition<ssize_t (*)(int, void*, size_t)>("read");
  char signal = 'p';
  if (real_write(current().ready_fd, &signal, 1) != 1) return;
  while (real_read(current().go_fd, &signal, 1) < 0 && errno == EINTR) {
  }
}

// Whether the file open as `fd` lies in the target directory: its path there, or for a file
// without a name the "#inode (deleted)" that the kernel shows in its place, begins with it.
bool in_target_directory(int fd) {
  if (current().directory.empty()) return false;
  char path[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0) return false;
  std::string_view seen(path, static_cast<std::size_t>(length));
  return seen.substr(0, current().directory.size()) == current().directory &&
         seen.find('/', current().directory.size()) == std::string_view::npos;
}

bool on_target(int fd) {
  struct stat st {};
  if (!current().active || ::fstat(fd, &st) != 0) return false;
  return (st.st_dev == current().device && st.st_ino == current().inode) || in_target_directory(fd);
}

// Counts a call that the target is watched for and acts on it; returns the error it must fail
// with, or 0.
int count_and_act(const char* call, long long offset, size_t length) {
  static long count = 0;
  long n = ++count;
  log_line(std::to_string(n) + " " + call + " " + std::to_string(offset) + " " +
           std::to_string(length) + "\n");
  const settings& s = current();
  bool reached = s.at > 0 && (n == s.at || (s.act == action::fail_from && n > s.at));
  if (!reached) return 0;
  if (s.act == action::pause || s.act == action::pause_then_fail) {
    log_line("paused " + std::to_string(n) + "\n");
    pause_here();
    if (s.act == action::pause) return 0;
  }
  log_line("failed " + std::to_string(n) + "\n");
  return s.error;
}

int before_call(int fd, const char* call, long long offset, size_t length) {
  if (current().renames || !on_target(fd)) return 0;
  return count_and_act(call, offset, length);
}

// Whether `path`, relative to `dirfd`, names an entry right inside the target directory.
bool names_in_target_directory(int dirfd, const char* path) {
  if (current().directory.empty() || path == nullptr || *path == '\0') return false;
  std::string full = path;
  if (full[0] != '/') {
    char base[4096];
    if (dirfd == AT_FDCWD) {
      if (::getcwd(base, sizeof base) == nullptr) return false;
      full = std::string(base) + "/" + full;
    } else {
      std::string link = "/proc/self/fd/" + std::to_string(dirfd);
      ssize_t length = ::readlink(link.c_str(), base, sizeof base);
      if (length <= 0) return false;
      full = std::string(base, static_cast<std::size_t>(length)) + "/" + full;
    }
  }
  std::string parent = full.substr(0, full.rfind('/') + 1);
  char* real = ::realpath(parent.c_str(), nullptr);
  bool inside = real != nullptr && std::string(real) + "/" == current().directory;
  std::free(real);
  return inside;
}

// For a call that gives a file a name: counts it and acts on it when the target directory's name
// calls are watched and either name lies in it.
int before_naming(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                  const char* call) {
  if (!current().active || !current().renames) return 0;
  if (!names_in_target_directory(old_dirfd, old_path) &&
      !names_in_target_directory(new_dirfd, new_path)) {
    return 0;
  }
  return count_and_act(call, 0, 0);
}

size_t total_length(const iovec* vec, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += vec[i].iov_len;
  return total;
}

template <typename result>
result fail_with(int error) {
  errno = error;
  return static_cast<result>(-1);
}

// ---- Recording ----

struct recorder {
  int log = -1;        // kept open: a run may write many MiB, one record at a time
  std::string folder;  // the watched folder's real path
};

recorder load_recorder() {
  recorder r;
  const char* log = std::getenv("ARCPATCH_FAULT_RECORD");
  const char* folder = std::getenv("ARCPATCH_FAULT_WATCH_DIR");
  char real[PATH_MAX];
  if (log == nullptr || folder == nullptr || ::realpath(folder, real) == nullptr) return r;
  // libc's own open: the interposed one would ask for the recorder being made here.
  static auto real_open = next_definition<int (*)(const char*, int, ...)>("open");
  r.log = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  r.folder = real;
  return r;
}

const recorder& recording() {
  static const recorder r = load_recorder();
  return r;
}

// The log exists from the start, so the harness can tell a run that changed nothing from a
// recorder that was never loaded.
__attribute__((constructor)) void open_the_record() { recording(); }

bool recording_on() { return recording().log >= 0; }

std::optional<std::string> relative_to_folder(const std::string& path) {
  const std::string& folder = recording().folder;
  if (path == folder) return ".";
  if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> descriptor_path(int fd) {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

// The name inside the folder of the file `fd` is open on. A file whose name was removed while it
// was open still counts: another link to it may remain, and replay follows files by inode.
std::optional<std::string> watched_descriptor(int fd) {
  if (!recording_on()) return std::nullopt;
  auto path = descriptor_path(fd);
  if (!path) return std::nullopt;
  const std::string deleted = " (deleted)";
  if (path->size() > deleted.size() &&
      path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0) {
    path->resize(path->size() - deleted.size());
  }
  return relative_to_folder(*path);
}

// The name inside the folder that `path` (relative to `dirfd`) stands for, without following
// its last component: rename, unlink and link act on the entry itself, which may be a link.
std::optional<std::string> watched_entry(int dirfd, const char* path) {
  if (!recording_on() || path == nullptr || *path == '\0') return std::nullopt;
  std::string full = path;
  if (full[0] != '/') {
    std::optional<std::string> base;
    if (dirfd == AT_FDCWD) {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
    } else {
      base = descriptor_path(dirfd);
    }
    if (!base) return std::nullopt;
    full = *base + "/" + full;
  }
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  std::size_t slash = full.rfind('/');
  std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  std::string leaf = full.substr(slash + 1);
  char real[PATH_MAX];
  if (leaf == "." || leaf == "..") {
    if (::realpath(full.c_str(), real) == nullptr) return std::nullopt;
    return relative_to_folder(real);
  }
  if (::realpath(parent.c_str(), real) == nullptr) return std::nullopt;
  std::string entry = real;
  return relative_to_folder((entry == "/" ? "" : entry) + "/" + leaf);
}

void put_all(std::vector<iovec> pieces) {
  static auto real_writev = next_definition<ssize_t (*)(int, const iovec*, int)>("writev");
  std::size_t next = 0;
  while (next < pieces.size()) {
    int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
    ssize_t put = real_writev(recording().log, pieces.data() + next, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      std::perror("fault injector record");
      return;
    }
    for (auto left = static_cast<std::size_t>(put); left > 0;) {
      std::size_t step = std::min(left, pieces[next].iov_len);
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + step;
      pieces[next].iov_len -= step;
      left -= step;
      if (pieces[next].iov_len == 0) ++next;
    }
    while (next < pieces.size() && pieces[next].iov_len == 0) ++next;
  }
}

void put_record(call_kind kind, std::uint32_t flags, std::uint64_t inode, std::int64_t offset,
                const std::string& name, const std::string& other = "", const iovec* data = nullptr,
                int data_count = 0, std::size_t data_length = 0) {
  int saved = errno;
  call_record_head head{kind,
                        flags,
                        inode,
                        offset,
                        static_cast<std::int64_t>(data_length),
                        static_cast<std::uint32_t>(name.size()),
                        static_cast<std::uint32_t>(other.size())};
  std::vector<iovec> pieces{{&head, sizeof head},
                            {const_cast<char*>(name.data()), name.size()},
                            {const_cast<char*>(other.data()), other.size()}};
  for (int i = 0; i < data_count && data_length > 0; ++i) {
    std::size_t take = std::min(data_length, data[i].iov_len);
    pieces.push_back({data[i].iov_base, take});
    data_length -= take;
  }
  put_all(std::move(pieces));
  errno = saved;
}

void put_unsupported(const std::string& what) { put_record(call_kind::unsupported, 0, 0, 0, what); }

std::uint64_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// After a write that moved `put` bytes: `offset` is where a positioned write asked for, or -1 for
// one at the file position.
void record_write(int fd, ssize_t put, std::int64_t offset, const iovec* vec, int count,
                  bool appends = false) {
  if (put <= 0) return;
  auto name = watched_descriptor(fd);
  if (!name) return;
  int saved = errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Linux puts every write to a file opened with O_APPEND at its end, even pwrite's.
  int status = ::fcntl(fd, F_GETFL);
  std::int64_t at = offset;
  if (appends || (status >= 0 && (status & O_APPEND) != 0)) {
    at = st.st_size - put;
  } else if (offset < 0) {
    at = ::lseek(fd, 0, SEEK_CUR) - put;
  }
  put_record(call_kind::write, 0, st.st_ino, at, *name, "", vec, count,
             static_cast<std::size_t>(put));
  errno = saved;
}

void record_write(int fd, ssize_t put, std::int64_t offset, const void* data) {
  iovec piece{const_cast<void*>(data), put > 0 ? static_cast<std::size_t>(put) : 0};
  record_write(fd, put, offset, &piece, 1);
}

void record_on_descriptor(int result, int fd, call_kind kind, std::int64_t offset = 0) {
  if (result != 0) return;
  if (auto name = watched_descriptor(fd)) put_record(kind, 0, inode_of(fd), offset, *name);
}

// Whatever form of open it is, the file is looked at before (did it exist?) and after (which
// file in the folder is it?).
template <typename opener>
int record_open(int dirfd, const char* path, int flags, opener&& open_it) {
  if (!recording_on()) return open_it();
  bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
  struct stat before {};
  bool existed = !temporary && ::fstatat(dirfd, path, &before,
                                         (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  int fd = open_it();
  if (fd < 0) return fd;
  int saved = errno;
  if (temporary) {
    if (watched_entry(dirfd, path)) put_unsupported("open with O_TMPFILE");
  } else if ((flags & (O_CREAT | O_TRUNC)) != 0) {
    auto name = watched_descriptor(fd);
    struct stat st {};
    if (name && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if ((flags & O_CREAT) != 0) {
        put_record(call_kind::create, existed ? arcpatch::testing::CALL_FILE_EXISTED : 0, st.st_ino,
                   0, *name);
      }
      if ((flags & O_TRUNC) != 0 && existed)
        put_record(call_kind::truncate, 0, st.st_ino, 0, *name);
    }
  }
  errno = saved;
  return fd;
}

mode_t mode_argument(int flags, va_list arguments) {
  bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Both names are worked out before the call, while the old one still exists.
void record_rename(int result, const std::optional<std::string>& from,
                   const std::optional<std::string>& to, unsigned int flags) {
  if (result != 0 || (!from && !to)) return;
  if (from && to) {
    put_record(call_kind::rename, flags, 0, 0, *from, *to);
  } else if (from && (flags & RENAME_EXCHANGE) == 0) {
    put_record(call_kind::unlink, 0, 0, 0, *from);
  } else {
    put_unsupported("rename across the edge of the folder");
  }
}

void record_link(int result, const std::optional<std::string>& from,
                 const std::optional<std::string>& to, int flags) {
  if (result != 0 || !to) return;
  if (from && (flags & AT_EMPTY_PATH) == 0) {
    put_record(call_kind::link, 0, 0, 0, *from, *to);
  } else {
    put_unsupported("link into the folder from outside it");
  }
}

void record_unlink(int result, const std::optional<std::string>& name, bool directory) {
  if (result != 0 || !name) return;
  if (directory) {
    put_unsupported("removing a directory");
  } else {
    put_record(call_kind::unlink, 0, 0, 0, *name);
  }
}

void record_extend(int result, int fd, int mode, std::int64_t offset, std::int64_t length) {
  if (result != 0) return;
  auto name = watched_descriptor(fd);
  if (!name || mode == FALLOC_FL_KEEP_SIZE) return;
  if (mode == 0) {
    put_record(call_kind::extend, 0, inode_of(fd), offset + length, *name);
  } else {
    put_unsupported("fallocate with mode " + std::to_string(mode));
  }
}

bool is_directory(int dirfd, const char* path) {
  struct stat st {};
  return ::fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

ssize_t pwritev(int fd, const iovec* vec, int count, off_t offset) {
  static auto real = next_definition<decltype(&pwritev)>("pwritev");
  int error = before_call(fd, "pwritev", offset, total_length(vec, count));
  if (error != 0) return fail_with<ssize_t>(error);
  ssize_t put = real(fd, vec, count, offset);
  record_write(fd, put, offset, vec, count);
  return put;
}

ssize_t pwritev64(int fd, const iovec* vec, int count, off64_t offset) {
  static auto real = next_definition<decltype(&pwritev64)>("pwritev64");
  ssize_t put = real(fd, vec, count, offset);
  record_write(fd, put, offset, vec, count);
  return put;
}

ssize_t pwritev2(int fd, const iovec* vec, int count, off_t offset, int flags) {
  static auto real = next_definition<decltype(&pwritev2)>("pwritev2");
  ssize_t put = real(fd, vec, count, offset, flags);
  record_write(fd, put, offset, vec, count, (flags & RWF_APPEND) != 0);
  return put;
}

ssize_t pwritev64v2(int fd, const iovec* vec, int count, off64_t offset, int flags) {
  static auto real = next_definition<decltype(&pwritev64v2)>("pwritev64v2");
  ssize_t put = real(fd, vec, count, offset, flags);
  record_write(fd, put, offset, vec, count, (flags & RWF_APPEND) != 0);
  return put;
}

ssize_t writev(int fd, const iovec* vec, int count) {
  static auto real = next_definition<decltype(&writev)>("writev");
  ssize_t put = real(fd, vec, count);
  record_write(fd, put, -1, vec, count);
  return put;
}

ssize_t read(int fd, void* into, size_t length) {
  static auto real = next_definition<decltype(&read)>("read");
  int error = before_call(fd, "read", -1, length);
  if (error != 0) return fail_with<ssize_t>(error);
  return real(fd, into, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
  static auto real = next_definition<decltype(&pwrite)>("pwrite");
  int error = before_call(fd, "pwrite", offset, length);
  if (error != 0) return fail_with<ssize_t>(error);
  ssize_t put = real(fd, data, length, offset);
  record_write(fd, put, offset, data);
  return put;
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset) {
  static auto real = next_definition<decltype(&pwrite64)>("pwrite64");
  ssize_t put = real(fd, data, length, offset);
  record_write(fd, put, offset, data);
  return put;
}

ssize_t write(int fd, const void* data, size_t length) {
  static auto real = next_definition<decltype(&write)>("write");
  int error = before_call(fd, "write", -1, length);
  if (error != 0) return fail_with<ssize_t>(error);
  ssize_t put = real(fd, data, length);
  record_write(fd, put, -1, data);
  return put;
}

int ftruncate(int fd, off_t length) noexcept {
  static auto real = next_definition<decltype(&ftruncate)>("ftruncate");
  int error = before_call(fd, "ftruncate", length, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd, length);
  record_on_descriptor(result, fd, call_kind::truncate, length);
  return result;
}

int ftruncate64(int fd, off64_t length) noexcept {
  static auto real = next_definition<decltype(&ftruncate64)>("ftruncate64");
  int result = real(fd, length);
  record_on_descriptor(result, fd, call_kind::truncate, length);
  return result;
}

int truncate(const char* path, off_t length) noexcept {
  static auto real = next_definition<decltype(&truncate)>("truncate");
  int result = real(path, length);
  // truncate follows links, so the file is looked up the same way.
  if (result == 0 && recording_on()) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      record_on_descriptor(0, fd, call_kind::truncate, length);
      ::close(fd);
    }
  }
  return result;
}

int fdatasync(int fd) {
  static auto real = next_definition<decltype(&fdatasync)>("fdatasync");
  int error = before_call(fd, "fdatasync", -1, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd);
  record_on_descriptor(result, fd, call_kind::fdatasync);
  return result;
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  static auto real = next_definition<decltype(&sync_file_range)>("sync_file_range");
  int error = before_call(fd, "sync_file_range", offset, static_cast<size_t>(length));
  return error != 0 ? fail_with<int>(error) : real(fd, offset, length, flags);
}

int fsync(int fd) {
  static auto real = next_definition<decltype(&fsync)>("fsync");
  int error = before_call(fd, "fsync", -1, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd);
  record_on_descriptor(result, fd, call_kind::fsync);
  return result;
}

void sync() noexcept {
  static auto real = next_definition<decltype(&sync)>("sync");
  real();
  if (recording_on()) put_record(call_kind::sync_all, 0, 0, 0, ".");
}

int syncfs(int fd) noexcept {
  static auto real = next_definition<decltype(&syncfs)>("syncfs");
  int error = before_call(fd, "syncfs", -1, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd);
  if (result == 0 && recording_on()) put_record(call_kind::sync_all, 0, 0, 0, ".");
  return result;
}

int open(const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(int, const char*, int, ...)>("openat64");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}

// What _FORTIFY_SOURCE builds call for an open without a mode; they never create, but may
// truncate.
int __open_2(const char* path, int flags) {
  static auto real = next_definition<int (*)(const char*, int)>("__open_2");
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

int __open64_2(const char* path, int flags) {
  static auto real = next_definition<int (*)(const char*, int)>("__open64_2");
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

int __openat_2(int dirfd, const char* path, int flags) {
  static auto real = next_definition<int (*)(int, const char*, int)>("__openat_2");
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags); });
}

int __openat64_2(int dirfd, const char* path, int flags) {
  static auto real = next_definition<int (*)(int, const char*, int)>("__openat64_2");
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags); });
}

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

int creat64(const char* path, mode_t mode) {
  return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int renameat2(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
              unsigned int flags) noexcept {
  static auto real = next_definition<decltype(&renameat2)>("renameat2");
  if ((flags & RENAME_EXCHANGE) != 0 && current().active && current().no_exchange &&
      names_in_target_directory(new_dirfd, new_path)) {
    return fail_with<int>(EINVAL);
  }
  if (int error = before_naming(old_dirfd, old_path, new_dirfd, new_path, "renameat2")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(old_dirfd, old_path);
  auto to = watched_entry(new_dirfd, new_path);
  int result = real(old_dirfd, old_path, new_dirfd, new_path, flags);
  record_rename(result, from, to, flags);
  return result;
}

int renameat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path) noexcept {
  static auto real = next_definition<decltype(&renameat)>("renameat");
  if (int error = before_naming(old_dirfd, old_path, new_dirfd, new_path, "renameat")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(old_dirfd, old_path);
  auto to = watched_entry(new_dirfd, new_path);
  int result = real(old_dirfd, old_path, new_dirfd, new_path);
  record_rename(result, from, to, 0);
  return result;
}

int rename(const char* old_path, const char* new_path) noexcept {
  static auto real = next_definition<decltype(&rename)>("rename");
  if (int error = before_naming(AT_FDCWD, old_path, AT_FDCWD, new_path, "rename")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(AT_FDCWD, old_path);
  auto to = watched_entry(AT_FDCWD, new_path);
  int result = real(old_path, new_path);
  record_rename(result, from, to, 0);
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static auto real = next_definition<decltype(&unlinkat)>("unlinkat");
  auto name = watched_entry(dirfd, path);
  int result = real(dirfd, path, flags);
  record_unlink(result, name, (flags & AT_REMOVEDIR) != 0);
  return result;
}

int unlink(const char* path) noexcept {
  static auto real = next_definition<decltype(&unlink)>("unlink");
  auto name = watched_entry(AT_FDCWD, path);
  int result = real(path);
  record_unlink(result, name, false);
  return result;
}

int remove(const char* path) noexcept {
  static auto real = next_definition<decltype(&remove)>("remove");
  auto name = watched_entry(AT_FDCWD, path);
  bool directory = name && is_directory(AT_FDCWD, path);
  int result = real(path);
  record_unlink(result, name, directory);
  return result;
}

int linkat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
           int flags) noexcept {
  static auto real = next_definition<decltype(&linkat)>("linkat");
  if (int error = before_naming(old_dirfd, old_path, new_dirfd, new_path, "linkat")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(old_dirfd, old_path);
  auto to = watched_entry(new_dirfd, new_path);
  int result = real(old_dirfd, old_path, new_dirfd, new_path, flags);
  record_link(result, from, to, flags);
  return result;
}

int link(const char* old_path, const char* new_path) noexcept {
  static auto real = next_definition<decltype(&link)>("link");
  if (int error = before_naming(AT_FDCWD, old_path, AT_FDCWD, new_path, "link")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(AT_FDCWD, old_path);
  auto to = watched_entry(AT_FDCWD, new_path);
  int result = real(old_path, new_path);
  record_link(result, from, to, 0);
  return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static auto real = next_definition<decltype(&fallocate)>("fallocate");
  int result = real(fd, mode, offset, length);
  record_extend(result, fd, mode, offset, length);
  return result;
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  static auto real = next_definition<decltype(&fallocate64)>("fallocate64");
  int result = real(fd, mode, offset, length);
  record_extend(result, fd, mode, offset, length);
  return result;
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  static auto real = next_definition<decltype(&posix_fallocate)>("posix_fallocate");
  int result = real(fd, offset, length);
  record_extend(result, fd, 0, offset, length);
  return result;
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  static auto real = next_definition<decltype(&posix_fallocate64)>("posix_fallocate64");
  int result = real(fd, offset, length);
  record_extend(result, fd, 0, offset, length);
  return result;
}

}  // extern "C"
