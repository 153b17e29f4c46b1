#include "process/windows/console_events.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/stop_hook.hpp"
#include "process/process.hpp"
#include "support/temp_dir.hpp"

// What the Windows layer does where Wine cannot show it end to end. Wine does not deliver console
// events reliably, so what the handler makes of them is checked by calling it; the stopping and
// undoing that follow are the code the signal tests run on Linux.
namespace arcpatch {
namespace {

using testing::pattern;
using testing::temp_dir;
using testing::write_file;

using process::windows::ends_process_on_return;
using process::windows::record_console_event;
using process::windows::stop_signal_for;

TEST(ConsoleEvents, EachEventStandsForASignal) {
  struct event_case {
    const char* what;
    DWORD event;
    int signal;  // as POSIX numbers it: the exit status is 128 and this
    bool ends_process;
  };
  const event_case cases[] = {
      {"Ctrl-C", CTRL_C_EVENT, 2, false},
      {"Ctrl-Break", CTRL_BREAK_EVENT, 2, false},
      {"the console window closing", CTRL_CLOSE_EVENT, 1, true},
      {"the user logging off", CTRL_LOGOFF_EVENT, 1, true},
      {"the system shutting down", CTRL_SHUTDOWN_EVENT, 15, true},
      {"an event of a later Windows", 7, 0, false},
  };
  for (const event_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stop_signal_for(c.event), c.signal);
    EXPECT_EQ(ends_process_on_return(c.event), c.ends_process);
  }
}

TEST(ConsoleEvents, TheHandlerRecordsTheFirstEventAndLetsTheProcessGoOn) {
  process::catch_stop_signals();
  EXPECT_EQ(process::caught_stop_signal(), 0);
  EXPECT_FALSE(record_console_event(7)) << "an unknown event is left to the next handler";
  EXPECT_EQ(process::caught_stop_signal(), 0);
  EXPECT_TRUE(record_console_event(CTRL_BREAK_EVENT));
  EXPECT_EQ(process::caught_stop_signal(), SIGINT);
  // Only the events that end the process stand for another signal, and the handler never returns
  // from them: it is called on a thread of its own, as Windows calls it.
  static std::atomic<bool> called{false};
  std::thread shutdown([] {
    called = true;
    record_console_event(CTRL_SHUTDOWN_EVENT);
  });
  shutdown.detach();
  while (!called) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(process::caught_stop_signal(), SIGINT) << "a later event replaced the first";
}

// A write that waits on a pipe that nobody reads is given up once a console event has come, as a
// POSIX write is when the signal interrupts it: the run can stop instead of holding the archive
// until the reader goes. Standard error stands for both streams. The helper thread's write (the
// heartbeat's progress line) is given up as well: the run waits for that thread before it ends.
TEST(ConsoleEvents, AnEventGivesUpAWriteThatWaitsOnItsReader) {
  if (process::caught_stop_signal() != 0) GTEST_SKIP() << "an event was recorded before this test";
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(::CreatePipe(&reader, &writer, nullptr, 4096));
  int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(writer), _O_BINARY);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  int saved = ::_dup(2);
  ASSERT_EQ(::_dup2(fd, 2), 0);
  process::catch_stop_signals();
  const std::string much(std::size_t{4} << 20, 'x');
  std::atomic<int> returned{0};
  std::atomic<bool> helper_writes{false};
  std::atomic<int> helper_error{0};
  std::thread helper([&] {
    process::enter_helper_thread();
    helper_writes = true;
    helper_error = process::write_standard_stream(process::standard_stream::error, much);
    ++returned;
  });
  bool reader_closed = false;
  std::thread event([&] {
    // The writes are under way and wait: the pipe holds what it could take.
    DWORD held = 0;
    while (::PeekNamedPipe(reader, nullptr, 0, nullptr, &held, nullptr) && held == 0) ::Sleep(10);
    while (!helper_writes) ::Sleep(10);
    ::Sleep(100);
    record_console_event(CTRL_C_EVENT);
    // A write that is never given up would keep the test waiting: the reader goes instead.
    for (int waited = 0; returned < 2 && waited < 500; ++waited) ::Sleep(10);
    if (returned < 2) reader_closed = ::CloseHandle(reader);
  });
  int error = process::write_standard_stream(process::standard_stream::error, much);
  ++returned;
  helper.join();
  event.join();
  if (!reader_closed) ::CloseHandle(reader);
  ::_dup2(saved, 2);
  ::_close(saved);
  ::_close(fd);
  EXPECT_EQ(error, EINTR) << "the write was not given up";
  EXPECT_EQ(helper_error, EINTR) << "the helper's write was not given up";
  EXPECT_EQ(process::caught_stop_signal(), SIGINT);
}

// A read of the library's that may be given up and waits on a pipe that nobody writes is
// cancelled once the cancel flag of the call under way on its thread is set, and fails as
// interrupted with the flag's number; the process's console handler has nothing to do with it.
TEST(CancelFlag, GivesUpALibraryReadThatWaits) {
  const std::wstring name =
      L"\\\\.\\pipe\\arcpatch-cancel-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE writer = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  platform::file pipe =
      platform::file::open(std::filesystem::path(name), platform::open_mode::read);
  volatile int flag = 0;
  std::atomic<bool> read_returned{false};
  std::thread setter([&] {
    ::Sleep(200);
    flag = 7;
    // A read that is never given up would keep the test waiting: it gets a byte instead.
    for (int waited = 0; !read_returned && waited < 500; ++waited) ::Sleep(10);
    DWORD put = 0;
    if (!read_returned) ::WriteFile(writer, "x", 1, &put, nullptr);
  });
  int stopped = 0;
  {
    platform::stop_hook asked([&] { return flag; }, &flag);
    std::byte buffer[16];
    try {
      pipe.read_some(buffer, platform::when_stopped::give_up);
    } catch (const failure& error) {
      stopped = error.stop_signal();
    }
    read_returned = true;
  }
  setter.join();
  ::CloseHandle(writer);
  EXPECT_EQ(stopped, 7) << "the read was not given up";
}

// A process started without a standard handle gets the null device there, as POSIX gets
// /dev/null on a closed descriptor. Standard input stands for the three here: the test's own
// output must stay where it is.
TEST(StandardHandles, AMissingOneIsOpenedOnTheNullDevice) {
  ASSERT_EQ(::_close(0), 0);
  ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, nullptr));
  process::prepare_process();
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetFileType(input), static_cast<DWORD>(FILE_TYPE_CHAR));
  EXPECT_EQ(::_fileno(stdin), 0);
  EXPECT_EQ(std::fgetc(stdin), EOF);
  EXPECT_FALSE(std::ferror(stdin)) << "reading the null device failed";
}

// The shell opens `2>>file` for writing only, without the right to read the attributes that
// GetFileInformationByHandle needs; the stream must still be known for the file it is.
TEST(StandardHandles, AStreamOpenedForWritingOnlyIsKnownForItsFile) {
  temp_dir dir;
  write_file(dir / "game.arc", pattern(10, 1));
  HANDLE writer =
      ::CreateFileW((dir / "game.arc").c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(writer), _O_APPEND);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  int saved = ::_dup(2);
  ASSERT_EQ(::_dup2(fd, 2), 0);
  std::optional<platform::file_identity> stream = platform::identity_of_handle(
      process::standard_stream_handle(process::standard_stream::error));
  ::_dup2(saved, 2);
  ::_close(saved);
  ::_close(fd);

  platform::file_identity archive =
      platform::file::open(dir / "game.arc", platform::open_mode::read).info().identity;
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->device, archive.device);
  EXPECT_EQ(stream->number, archive.number);
  // The journal is looked at by its name alone, before it is opened.
  std::optional<platform::file_identity> named = platform::identity_at(dir / "game.arc");
  ASSERT_TRUE(named.has_value());
  EXPECT_TRUE(named->same_file(*stream));
}

}  // namespace
}  // namespace arcpatch
