#include "platform/windows/console_events.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"

// Wine does not deliver console events reliably, so what the handler makes of them is checked
// here by calling it; the stopping and undoing that follow are the code the signal tests run on
// Linux.
namespace arcpatch {
namespace {

using platform::windows::ends_process_on_return;
using platform::windows::record_console_event;
using platform::windows::stop_signal_for;

TEST(ConsoleEvents, EachEventStandsForASignal) {
  struct event_case {
    const char* what;
    DWORD event;
    int signal;  // as POSIX numbers it: the exit status is 128 and this
    bool ends_process;
  };
  const event_case cases[] = {
      {"Ctrl-C", CTRL_C_EVENT, 2, false},
      {"Ctrl-Break", CTRL_BREAK_EVENT, 21, false},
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
  platform::catch_stop_signals();
  EXPECT_EQ(platform::caught_stop_signal(), 0);
  EXPECT_FALSE(record_console_event(7)) << "an unknown event is left to the next handler";
  EXPECT_EQ(platform::caught_stop_signal(), 0);
  EXPECT_TRUE(record_console_event(CTRL_BREAK_EVENT));
  EXPECT_EQ(platform::caught_stop_signal(), 21);
  EXPECT_TRUE(record_console_event(CTRL_C_EVENT));
  EXPECT_EQ(platform::caught_stop_signal(), 21) << "a later event replaced the first";
}

}  // namespace
}  // namespace arcpatch
