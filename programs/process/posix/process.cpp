#include "process/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <type_traits>

#include "process/cli_failure.hpp"

namespace arcpatch::process {
namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Also the library's cancel flag, which wants an int.
static_assert(std::is_same_v<std::sig_atomic_t, int>);
volatile std::sig_atomic_t caught_signal = 0;

// A helper thread takes no stop signal, so nothing would interrupt a write of its that waits.
thread_local bool on_helper_thread = false;

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : stop_signals) sigaddset(&set, signal);
  return set;
}

// Only records the signal: undoing a run takes calls that a signal handler may not make. The
// other stop signals are blocked while it runs, so the first one caught stays.
void record_stop_signal(int signal) {
  if (caught_signal == 0) caught_signal = signal;
}

int descriptor_of(standard_stream stream) {
  return stream == standard_stream::output ? STDOUT_FILENO : STDERR_FILENO;
}

// Whether the descriptor takes a write now, without waiting for a reader. On Linux a pipe that
// says so has a whole page free, so that a write of PIPE_BUF bytes (a page) goes in at once.
bool takes_a_write_now(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) != 0;
}

// The stop signals' handlers are installed without SA_RESTART (see catch_stop_signals): a call
// that one interrupts is made again, as SA_RESTART would, unless it is one to give up.
template <typename system_call>
auto made_again(system_call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// A write that a signal interrupts is given up once a stop has come.
ssize_t write_through_signals(int fd, std::string_view text) {
  for (;;) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put >= 0 || errno != EINTR || caught_signal != 0) return put;
  }
}

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void prepare_process() {
  // A closed descriptor is the lowest free one, so the next open would take it: the archive
  // opened as descriptor 1 would receive the report. Going from 0 up, each open lands on the
  // descriptor being filled.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open(NULL_DEVICE, O_RDWR) < 0) {
      throw cli_failure(NULL_DEVICE, std::string("cannot open: ") + std::strerror(errno));
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

std::intptr_t standard_stream_handle(standard_stream stream) { return descriptor_of(stream); }

void discard_standard_stream(standard_stream stream) noexcept {
  int fd = descriptor_of(stream);
  int null = made_again([] { return ::open(NULL_DEVICE, O_WRONLY | O_CLOEXEC); });
  // Closed, the descriptor fails every write, which still keeps them out of the file it was.
  if (null < 0 || made_again([&] { return ::dup2(null, fd); }) < 0) {
    ::close(fd);
  }
  if (null >= 0) ::close(null);
}

bool standard_stream_is_terminal(standard_stream stream) {
  return ::isatty(descriptor_of(stream)) == 1;
}

// The write end of a pipe or a socket polls as an error once no reader is left.
bool standard_stream_reader_gone(standard_stream stream) noexcept {
  pollfd ready{descriptor_of(stream), POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLERR | POLLHUP)) != 0;
}

// Once a stop has been asked for, and always on a helper thread, the writes are made in pieces
// that a stream with room takes without waiting, and a stream without room gets none: nothing is
// left to interrupt them.
int write_standard_stream(standard_stream stream, std::string_view text) noexcept {
  int fd = descriptor_of(stream);
  while (!text.empty()) {
    std::size_t step = text.size();
    if (on_helper_thread || caught_stop_signal() != 0) {
      if (!takes_a_write_now(fd)) return caught_stop_signal() != 0 ? EINTR : EAGAIN;
      step = std::min<std::size_t>(step, PIPE_BUF);
    }
    ssize_t put = write_through_signals(fd, text.substr(0, step));
    if (put <= 0) return put < 0 ? errno : EIO;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  // Without SA_RESTART a call that waits when a signal comes returns EINTR: a write that waits on
  // a full pipe gives up for the run to stop, where SA_RESTART would wait on until a reader came.
  // Every other call is made again (made_again; the library's own, the same way).
  action.sa_flags = 0;
  action.sa_mask = stop_signal_set();
  for (int signal : stop_signals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int caught_stop_signal() noexcept { return caught_signal; }

const volatile int* stop_signal_flag() noexcept { return &caught_signal; }

// A thread starts with its creator's signal mask: blocked from its first instruction, it never
// takes a signal meant to interrupt the run's thread.
void start_helper_thread(const std::function<void()>& start) {
  sigset_t stops = stop_signal_set();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  struct mask_restored {
    sigset_t mask;
    ~mask_restored() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restored{before};
  start();
}

void enter_helper_thread() { on_helper_thread = true; }

}  // namespace arcpatch::process
