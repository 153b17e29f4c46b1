#pragma once

#include "process/windows/win32.hpp"

namespace arcpatch::process::windows {

// The signal a console event stands for, by the numbers that make a POSIX exit status: Ctrl-C and
// Ctrl-Break are SIGINT, a user at the keyboard asking to stop, so that a caller sees 130 for
// either as for Ctrl-C on Linux; the console window closing or the user logging off is SIGHUP, as
// a terminal that goes away, and a shutdown SIGTERM. 0 for any other event.
int stop_signal_for(DWORD event);

// Whether Windows ends the process as soon as a handler returns from the event.
bool ends_process_on_return(DWORD event);

// The handler catch_stop_signals installs: it records the event's signal for the run to stop at
// its next safe point, and returns TRUE for events it records. The first one it records also
// starts the cancelling of the writes to a standard stream that wait.
BOOL WINAPI record_console_event(DWORD event);

}  // namespace arcpatch::process::windows
