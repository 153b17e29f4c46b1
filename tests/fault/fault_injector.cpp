// Preloaded into arcpatch by the end-to-end tests (LD_PRELOAD) to count, fail or hold up the calls
// that can change the archive (writes, truncates, syncs and the start of writeback), without any
// hook in the tool itself. Only calls on the file named
// by ARCPATCH_FAULT_TARGET count, so printing and the tool's other files are left alone.
//
//   ARCPATCH_FAULT_TARGET  path of the archive, or of a directory: then the calls on every file
//                          in it count, files without a name (O_TMPFILE) included, as do
//                          syncfs and fsync on the directory itself
//   ARCPATCH_FAULT_LOG     file that gets one line per counted call: "<n> <call> <offset>
//   <length>",
//                          and "failed <n>" or "paused <n>" for each call acted on
//   ARCPATCH_FAULT_AT      the number (from 1) of the call to act on; without it calls are only
//                          counted
//   ARCPATCH_FAULT_ACTION  enospc, eio or einval: that call fails with that error; eio-from: that
//   call
//                          and every later one fail with EIO; pause: before that call, write a
//                          byte to descriptor ARCPATCH_FAULT_READY_FD and wait for one (or the
//                          end) on ARCPATCH_FAULT_GO_FD
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class action { none, fail_once, fail_from, pause };

struct settings {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string directory;  // the target's real path when it is a directory
  std::string log;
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
  s.error = act == "enospc" ? ENOSPC : act == "einval" ? EINVAL : EIO;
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
  s.at = number_from("ARCPATCH_FAULT_AT", 0);
  if (s.at > 0) read_action(s);
  return s;
}

const settings& current() {
  static const settings s = load_settings();
  return s;
}

// The log and the pause signal go through libc's own write, so they are never counted.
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
  char signal = 'p';
  if (real_write(current().ready_fd, &signal, 1) != 1) return;
  while (::read(current().go_fd, &signal, 1) < 0 && errno == EINTR) {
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

// Counts a call on the archive and acts on it; returns the error it must fail with, or 0.
int before_call(int fd, const char* call, long long offset, size_t length) {
  if (!on_target(fd)) return 0;
  static long count = 0;
  long n = ++count;
  log_line(std::to_string(n) + " " + call + " " + std::to_string(offset) + " " +
           std::to_string(length) + "\n");
  const settings& s = current();
  bool reached = s.at > 0 && (n == s.at || (s.act == action::fail_from && n > s.at));
  if (!reached) return 0;
  if (s.act == action::pause) {
    log_line("paused " + std::to_string(n) + "\n");
    pause_here();
    return 0;
  }
  log_line("failed " + std::to_string(n) + "\n");
  return s.error;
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

}  // namespace

extern "C" {

ssize_t pwritev(int fd, const iovec* vec, int count, off_t offset) {
  static auto real = next_definition<decltype(&pwritev)>("pwritev");
  int error = before_call(fd, "pwritev", offset, total_length(vec, count));
  return error != 0 ? fail_with<ssize_t>(error) : real(fd, vec, count, offset);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
  static auto real = next_definition<decltype(&pwrite)>("pwrite");
  int error = before_call(fd, "pwrite", offset, length);
  return error != 0 ? fail_with<ssize_t>(error) : real(fd, data, length, offset);
}

ssize_t write(int fd, const void* data, size_t length) {
  static auto real = next_definition<decltype(&write)>("write");
  int error = before_call(fd, "write", -1, length);
  return error != 0 ? fail_with<ssize_t>(error) : real(fd, data, length);
}

int ftruncate(int fd, off_t length) noexcept {
  static auto real = next_definition<decltype(&ftruncate)>("ftruncate");
  int error = before_call(fd, "ftruncate", length, 0);
  return error != 0 ? fail_with<int>(error) : real(fd, length);
}

int fdatasync(int fd) {
  static auto real = next_definition<decltype(&fdatasync)>("fdatasync");
  int error = before_call(fd, "fdatasync", -1, 0);
  return error != 0 ? fail_with<int>(error) : real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  static auto real = next_definition<decltype(&sync_file_range)>("sync_file_range");
  int error = before_call(fd, "sync_file_range", offset, static_cast<size_t>(length));
  return error != 0 ? fail_with<int>(error) : real(fd, offset, length, flags);
}

int syncfs(int fd) {
  static auto real = next_definition<decltype(&syncfs)>("syncfs");
  int error = before_call(fd, "syncfs", -1, 0);
  return error != 0 ? fail_with<int>(error) : real(fd);
}

int fsync(int fd) {
  static auto real = next_definition<decltype(&fsync)>("fsync");
  int error = before_call(fd, "fsync", -1, 0);
  return error != 0 ? fail_with<int>(error) : real(fd);
}

}  // extern "C"
