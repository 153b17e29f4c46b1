#pragma once

#include <cstdio>

namespace arcpatch {

// How the tool was started, as far as that tells whether its console window closes the moment
// the run ends, before anyone has read what the run printed.
struct console_start {
  bool alone_on_console = false;  // no other process (a command prompt, a script) shares it
  bool input_is_console = false;  // standard input is that console, where Enter can be pressed
  bool has_arguments = false;     // anything after the program's name
  // --json or --progress=json: a program runs the tool and reads what it writes.
  bool machine_output = false;
};

enum class before_exit {
  leave,             // the window stays, or nobody is there to read it
  wait,              // until Enter is pressed
  explain_and_wait,  // started with nothing to do: say how arcpatch is used, then wait
};

before_exit what_to_do_before_exit(const console_start& start);

// Does what `step` asks: the lines go to `out`, and Enter is awaited on `in`.
void keep_console_readable(before_exit step, std::FILE* in, std::FILE* out);

}  // namespace arcpatch
