/*
 * Decides, for calls the caller is about to make, whether they go ahead, wait or fail with a
 * chosen error. The before_ functions first ask whether a descriptor or a path belongs to the
 * target, then count_and_act numbers the call, logs it and compares the number with the one to act
 * on. Settings come from the environment once, at first use, and stay fixed; the free space limit
 * is read anew at each call and works without a target. Nothing here sets errno for the caller: an
 * error is handed back as a value, with 0 for none.
 */
#include "fault/fail_and_hold.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fault/real_call.hpp"

namespace arcpatch::fault_injector {
namespace {

enum class action { none, fail_once, fail_from, pause, pause_then_fail };

struct settings {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  // Kept with a slash at the end, so that /t/d/ is not taken for a prefix of /t/data. Empty when
  // the target is a plain file.
  std::string directory;  // the target's real path when it is a directory
  std::string log;
  bool renames = false;      // name calls count in place of data calls
  bool no_exchange = false;  // RENAME_EXCHANGE is refused
  // 0 means that calls are counted and logged but none is acted on; the fields below then keep
  // their defaults.
  long at = 0;
  action act = action::none;
  int error = 0;
  int ready_fd = -1;
  int go_fd = -1;
};

// Text that is not a number gives 0, not the fallback, which is for an unset variable.
long number_from(const char* variable, long fallback) {
  const char* text = std::getenv(variable);
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

// With the action unset or unknown, act stays none and error becomes EIO, so the call with the
// chosen number still fails, with EIO.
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
  // The target must exist when the settings are first needed. If it does not, or either variable
  // is unset, the process runs with nothing counted.
  if (target == nullptr || log == nullptr || ::stat(target, &st) != 0) return s;
  s.active = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  if (S_ISDIR(st.st_mode)) {
    // Links are resolved because the paths this is compared with, from /proc/self/fd and realpath,
    // are resolved as well.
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
  // load_settings must not make a call that leads back here: entering the initialisation of a
  // static again from within itself is undefined behaviour.
  static const settings s = load_settings();
  return s;
}

// The log and the pause signal go through libc's own write and read, so they are never counted.
ssize_t real_write(int fd, const void* data, size_t length) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, length);
}

// Opens and closes the log for each line, so a test can read everything up to the current call
// while the tool is paused. If the log cannot be opened the line is dropped and the call is still
// handled.
void log_line(const std::string& line) {
  int fd = ::open(current().log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (real_write(fd, line.data(), line.size()) < 0) std::perror("fault injector log");
  ::close(fd);
}

void pause_here() {
  static auto real_read = next_definition<ssize_t (*)(int, void*, size_t)>("read");
  char signal = 'p';
  // Without a usable ready descriptor, such as the default -1, there is nobody to wait for, so the
  // pause ends at once.
  if (real_write(current().ready_fd, &signal, 1) != 1) return;
  // A byte or the end of the pipe ends the wait, so a test that closes its end releases the tool.
  // Only an interrupted read is repeated.
  while (real_read(current().go_fd, &signal, 1) < 0 && errno == EINTR) {
  }
}

// Whether the file open as `fd` lies in the target directory: its path there, or for a file
// without a name the "#inode (deleted)" that the kernel shows in its place, begins with it.
bool in_target_directory(int fd) {
  // An empty prefix would match every path, and a single-file target would then count calls on all
  // files.
  if (current().directory.empty()) return false;
  char path[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0) return false;
  std::string_view seen(path, static_cast<std::size_t>(length));
  // Only direct children count: for /t/d/ the file /t/d/a matches, while /t/d/s/a has a further
  // slash and does not.
  return seen.substr(0, current().directory.size()) == current().directory &&
         seen.find('/', current().directory.size()) == std::string_view::npos;
}

bool on_target(int fd) {
  struct stat st {};
  if (!current().active || ::fstat(fd, &st) != 0) return false;
  // Device and inode identify a target file under any name, and also the target directory itself,
  // whose own path lacks the final slash that the prefix test needs.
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
  // With at = 3, fail_from acts on calls 3, 4, 5 and so on, the other actions on call 3 alone.
  bool reached = s.at > 0 && (n == s.at || (s.act == action::fail_from && n > s.at));
  if (!reached) return 0;
  if (s.act == action::pause || s.act == action::pause_then_fail) {
    // Logged before the ready byte is sent, so whoever receives that byte already finds the line.
    log_line("paused " + std::to_string(n) + "\n");
    pause_here();
    // A plain pause lets the call through. pause_then_fail goes on, so its call is logged as both
    // paused and failed.
    if (s.act == action::pause) return 0;
  }
  log_line("failed " + std::to_string(n) + "\n");
  return s.error;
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
  // Only the parent is resolved. The last component may not exist yet, or may be a link, which a
  // rename acts on rather than follows.
  std::string parent = full.substr(0, full.rfind('/') + 1);
  char* real = ::realpath(parent.c_str(), nullptr);
  bool inside = real != nullptr && std::string(real) + "/" == current().directory;
  std::free(real);
  return inside;
}

}  // namespace

int before_call(int fd, const char* call, long long offset, std::size_t length) {
  // When name calls are watched, data calls are neither counted nor logged, so the numbers refer
  // to one kind of call at a time.
  if (current().renames || !on_target(fd)) return 0;
  return count_and_act(call, offset, length);
}

int before_naming(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                  const char* call) {
  if (!current().active || !current().renames) return 0;
  if (!names_in_target_directory(old_dirfd, old_path) &&
      !names_in_target_directory(new_dirfd, new_path)) {
    return 0;
  }
  return count_and_act(call, 0, 0);
}

// Neither counts nor logs. A caller that asks this before before_naming keeps refused swaps out of
// the numbering.
int before_exchange(int new_dirfd, const char* new_path, unsigned int flags) {
  bool refused = (flags & RENAME_EXCHANGE) != 0 && current().active && current().no_exchange &&
                 names_in_target_directory(new_dirfd, new_path);
  return refused ? EINVAL : 0;
}

unsigned long long free_blocks(unsigned long long available, unsigned long block_size) {
  const char* text = std::getenv("ARCPATCH_FAULT_FREE_BYTES");
  if (text == nullptr || block_size == 0) return available;
  // Rounds down to whole blocks: 10000 bytes in blocks of 4096 allow 2. The limit can lower the
  // real figure but never raise it.
  unsigned long long allowed = std::strtoull(text, nullptr, 10) / block_size;
  return allowed < available ? allowed : available;
}

}  // namespace arcpatch::fault_injector
