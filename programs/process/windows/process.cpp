#include "process/process.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/cli_failure.hpp"
#include "process/windows/console_events.hpp"
#include "process/windows/win32.hpp"
// After windows.h, which it needs.
#include <winternl.h>

namespace arcpatch::process {
namespace {

// POSIX's number for a hangup, which Windows' C runtime does not define.
constexpr int HANGUP_SIGNAL = 1;

// Written once, by the first event's handler, and read by the run's thread and by the library's
// cancelling of waiting reads (its cancel flag).
volatile int caught_signal = 0;
std::atomic<bool> signal_recorded{false};

// Windows has no EINTR: a console event runs its handler on a thread of its own, and a write that
// waits on a pipe that nobody reads waits on. Once an event has been recorded, a write to a
// standard stream of the run's thread (the one that called catch_stop_signals) or the helper's
// (enter_helper_thread) that has lasted a moment is cancelled: it fails with
// ERROR_OPERATION_ABORTED. The library cancels its own reads that may be given up, through the
// cancel flag.
//
// Once a stop has been asked for, the write under way is looked at this often. One found at two
// looks in a row has waited at least this long, where a write that does not wait takes
// microseconds: it is cancelled.
constexpr DWORD CANCEL_INTERVAL_MS = 20;

// The threads whose writes are cancelled, the run's and a helper's, and the write each is in, if
// any: guarded by the lock, so that a cancel never reaches a call begun after the write ended.
struct cancellable_thread {
  HANDLE handle = nullptr;
  std::uint64_t calls_begun = 0;
  bool in_stoppable_call = false;
  // As the cancelling thread saw them at its last look.
  std::uint64_t seen = 0;
  bool seen_in_call = false;
};

enum thread_slot { run_slot, helper_slot, slot_count };

SRWLOCK call_lock = SRWLOCK_INIT;
cancellable_thread threads[slot_count];

// Which of them the calling thread is: none until catch_stop_signals or enter_helper_thread.
thread_local int slot_of_this_thread = -1;

// Gives the calling thread the slot: its writes are cancelled from now on.
void take_slot(thread_slot slot) {
  ::AcquireSRWLockExclusive(&call_lock);
  cancellable_thread& taken = threads[slot];
  if (taken.handle != nullptr) ::CloseHandle(taken.handle);
  taken.handle = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &taken.handle, 0, FALSE, DUPLICATE_SAME_ACCESS);
  taken.in_stoppable_call = false;
  ::ReleaseSRWLockExclusive(&call_lock);
  slot_of_this_thread = slot;
}

// Runs from the first event to the end of the process.
DWORD WINAPI cancel_waiting_calls(void*) {
  for (;;) {
    ::AcquireSRWLockExclusive(&call_lock);
    for (cancellable_thread& thread : threads) {
      if (thread.in_stoppable_call && thread.seen_in_call && thread.calls_begun == thread.seen &&
          thread.handle != nullptr) {
        ::CancelSynchronousIo(thread.handle);
      }
      thread.seen = thread.calls_begun;
      thread.seen_in_call = thread.in_stoppable_call;
    }
    ::ReleaseSRWLockExclusive(&call_lock);
    ::Sleep(CANCEL_INTERVAL_MS);
  }
}

void start_cancelling_waiting_calls() {
  HANDLE thread = ::CreateThread(nullptr, 0, cancel_waiting_calls, nullptr, 0, nullptr);
  if (thread != nullptr) ::CloseHandle(thread);
}

// Marks a write of the calling thread, if it has a slot, as one to cancel.
class marked_write {
 public:
  marked_write() : marked_(slot_of_this_thread >= 0) {
    if (!marked_) return;
    ::AcquireSRWLockExclusive(&call_lock);
    cancellable_thread& thread = threads[slot_of_this_thread];
    ++thread.calls_begun;
    thread.in_stoppable_call = true;
    ::ReleaseSRWLockExclusive(&call_lock);
  }
  ~marked_write() {
    if (!marked_) return;
    ::AcquireSRWLockExclusive(&call_lock);
    threads[slot_of_this_thread].in_stoppable_call = false;
    ::ReleaseSRWLockExclusive(&call_lock);
  }
  marked_write(const marked_write&) = delete;
  marked_write& operator=(const marked_write&) = delete;

 private:
  bool marked_;
};

// Whether a write failed with `error` because a stop cancelled it.
bool cancelled_for_stop(DWORD error) {
  return error == ERROR_OPERATION_ABORTED && caught_signal != 0;
}

FILE* stream_of(standard_stream stream) {
  return stream == standard_stream::output ? stdout : stderr;
}

// A process started without a standard handle, or with one that was closed, has none there or
// a stale value.
bool handle_missing(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  return ::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE;
}

// What is printed on a missing stream would fail; as on POSIX it goes to the null device
// instead. Reopened from stdin up, each stream gets the lowest free descriptor of the C runtime,
// which is its own, and with it its standard handle.
void open_missing_standard_streams() {
  struct standard {
    DWORD which;
    FILE* stream;
    const char* mode;
  };
  for (standard each :
       {standard{STD_INPUT_HANDLE, stdin, "rb"}, standard{STD_OUTPUT_HANDLE, stdout, "wb"},
        standard{STD_ERROR_HANDLE, stderr, "wb"}}) {
    if (handle_missing(each.which) && std::freopen("NUL", each.mode, each.stream) == nullptr) {
      throw cli_failure("NUL", "cannot open for the standard streams");
    }
  }
}

}  // namespace

namespace windows {

int stop_signal_for(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return SIGINT;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
      return HANGUP_SIGNAL;
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

bool ends_process_on_return(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI record_console_event(DWORD event) {
  int signal = stop_signal_for(event);
  if (signal == 0) return FALSE;
  if (!signal_recorded.exchange(true)) {
    caught_signal = signal;
    start_cancelling_waiting_calls();
  }
  if (!ends_process_on_return(event)) return TRUE;
  // The handler runs on a thread of its own, and returning from these events ends the process
  // wherever the run has got to. This thread waits instead while the run stops at its next safe
  // point and undoes its work, or completes its writes in place, and then ends the process
  // itself, which ends this thread with it. Windows still ends a process that takes longer than
  // its timeout for these events, as it would kill it.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace windows

// Only a console that interprets ANSI sequences can show the progress line, which redraws
// itself with them; the process entry turns that on for the run where the console has it.
bool stderr_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void prepare_process() {
  open_missing_standard_streams();
  // Binary mode: lines end in "\n" as on every other platform, not "\r\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // A drive that is not ready, such as an empty card reader, fails the call instead of stopping
  // the run behind a dialog box that nobody running a build script would answer.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// The handle the C runtime writes the stream through. The shell opens `>>game.arc` for writing
// only, without the right to read attributes that GetFileInformationByHandle needs, but the file
// ID and the volume serial can be asked of any handle. On NTFS and FAT they are those that
// GetFileInformationByHandle gives the archive: the serial's low half and the index. Wine gives
// 0 as the serial of a handle it made from a Unix descriptor, so there no stream matches.
std::intptr_t standard_stream_handle(standard_stream stream) {
  return ::_get_osfhandle(::_fileno(stream_of(stream)));
}

void discard_standard_stream(standard_stream stream) noexcept {
  // Closed when the null device cannot be opened: every write fails, and none reaches the file.
  std::freopen("NUL", "wb", stream_of(stream));
}

bool standard_stream_is_terminal(standard_stream stream) {
  DWORD mode = 0;
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream_of(stream))));
  return ::GetConsoleMode(handle, &mode) != 0;
}

// A pipe's state says whether its other end has been closed, which asks nothing of that end and
// writes nothing. NtQueryInformationFile is looked up in ntdll, which every process has loaded.
bool standard_stream_reader_gone(standard_stream stream) noexcept {
  constexpr ULONG PIPE_CLOSING_STATE = 4;
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream_of(stream))));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  using query_information =
      NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto query = ntdll == nullptr ? nullptr
                                : reinterpret_cast<query_information>(reinterpret_cast<void*>(
                                      ::GetProcAddress(ntdll, "NtQueryInformationFile")));
  if (query == nullptr) return false;
  IO_STATUS_BLOCK status{};
  FILE_PIPE_LOCAL_INFORMATION pipe{};
  if (query(handle, &status, &pipe, sizeof pipe, FilePipeLocalInformation) < 0) return false;
  return pipe.NamedPipeState == PIPE_CLOSING_STATE;
}

// Through the C runtime's descriptor, which prepare_process set to binary and which
// discard_standard_stream sends to the null device; it says why a write failed in errno's terms.
int write_standard_stream(standard_stream stream, std::string_view text) noexcept {
  constexpr std::size_t MAX_STEP = std::size_t{1} << 30;
  int fd = ::_fileno(stream_of(stream));
  while (!text.empty()) {
    auto step = static_cast<unsigned>(std::min(text.size(), MAX_STEP));
    int put = 0;
    DWORD error = ERROR_SUCCESS;
    {
      marked_write marked;
      put = ::_write(fd, text.data(), step);
      if (put < 0) error = _doserrno;
    }
    if (put < 0) return cancelled_for_stop(error) ? EINTR : errno;
    if (put == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

void catch_stop_signals() {
  take_slot(run_slot);
  ::SetConsoleCtrlHandler(windows::record_console_event, TRUE);
}

int caught_stop_signal() noexcept { return caught_signal; }

const volatile int* stop_signal_flag() noexcept { return &caught_signal; }

// Console events run their handler on a thread of their own and interrupt no thread: there is
// nothing to keep from the helper.
void start_helper_thread(const std::function<void()>& start) { start(); }

void enter_helper_thread() { take_slot(helper_slot); }

}  // namespace arcpatch::process
