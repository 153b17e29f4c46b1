#include "platform/process.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/failure.hpp"
#include "platform/windows/console_events.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace arcpatch::platform {
namespace {

// POSIX's number for a hangup, which Windows' C runtime does not define.
constexpr int HANGUP_SIGNAL = 1;

std::atomic<int> caught_signal{0};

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
      throw failure("NUL", "cannot open for the standard streams");
    }
  }
}

}  // namespace

namespace windows {

int stop_signal_for(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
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
  int none = 0;
  caught_signal.compare_exchange_strong(none, signal);
  if (!ends_process_on_return(event)) return TRUE;
  // The handler runs on a thread of its own, and returning from these events ends the process
  // wherever the run has got to. This thread waits instead while the run stops at its next safe
  // point and undoes its work, or completes its writes in place, and then ends the process
  // itself, which ends this thread with it. Windows still ends a process that takes longer than
  // its timeout for these events, as it would kill it.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace windows

std::filesystem::path path_from_utf8(const std::string& text) {
  // The narrow path constructor would read the text in the C library's locale, not as UTF-8.
  std::optional<std::wstring> wide = windows::wide_from_utf8(text);
  if (!wide) throw failure(text, "not valid UTF-8");
  return *wide;
}

std::string display_name(const std::filesystem::path& path) { return windows::display_name(path); }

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
std::optional<file_identity> standard_stream_file(standard_stream stream) {
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream_of(stream))));
  FILE_ID_INFO id{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  static_assert(sizeof id.FileId.Identifier >= sizeof index);
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  file_identity identity;
  identity.device = static_cast<std::uint32_t>(id.VolumeSerialNumber);
  identity.number = index;
  return identity;
}

void discard_standard_stream(standard_stream stream) noexcept {
  // Closed when the null device cannot be opened: every write fails, and none reaches the file.
  std::freopen("NUL", "wb", stream_of(stream));
}

void catch_stop_signals() { ::SetConsoleCtrlHandler(windows::record_console_event, TRUE); }

int caught_stop_signal() noexcept { return caught_signal.load(); }

// Windows files have owners of another kind, which the journal's owner check does not compare.
std::uint64_t current_user() { return 0; }

}  // namespace arcpatch::platform
