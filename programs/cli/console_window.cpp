#include "cli/console_window.hpp"

namespace arcpatch {

before_exit what_to_do_before_exit(const console_start& start) {
  // A shared console belongs to the command prompt or script that started the tool and stays
  // open after it; input that is not the console means nobody is there to press Enter, and
  // waiting would only stop a script. A program that asks for JSON may well have given the tool
  // a console of its own without meaning anyone to look at it, and would wait forever.
  if (!start.alone_on_console || !start.input_is_console || start.machine_output) {
    return before_exit::leave;
  }
  return start.has_arguments ? before_exit::wait : before_exit::explain_and_wait;
}

void keep_console_readable(before_exit step, std::FILE* in, std::FILE* out) {
  if (step == before_exit::leave) return;
  if (step == before_exit::explain_and_wait) {
    std::fputs(
        "To use arcpatch, open a command prompt in the folder of the replacement files\n"
        "(type cmd in Explorer's address bar there) and run: arcpatch path\\to\\game.arc\n",
        out);
  }
  std::fputs("\nPress Enter to close this window.", out);
  std::fflush(out);
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
  }
}

}  // namespace arcpatch
