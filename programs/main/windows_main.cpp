#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/console_window.hpp"
#include "cli/dropped_files.hpp"
#include "cli/options.hpp"
#include "process/windows/arguments.hpp"
#include "process/windows/console.hpp"
#include "process/windows/win32.hpp"

namespace {

// The console, when there is one, set up for the run and put back afterwards: its settings
// belong to the console window, which the shell that started the tool goes on using. Messages
// name files in UTF-8, which a console shows right only in code page 65001; the progress line
// redraws itself with ANSI sequences, which a console interprets only in virtual terminal mode.
class console_setup {
 public:
  console_setup() : code_page_(::GetConsoleOutputCP()), error_(::GetStdHandle(STD_ERROR_HANDLE)) {
    if (code_page_ != 0) ::SetConsoleOutputCP(CP_UTF8);
    error_is_console_ = ::GetConsoleMode(error_, &error_mode_);
    if (error_is_console_) {
      ::SetConsoleMode(error_, error_mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
  ~console_setup() {
    if (code_page_ != 0) ::SetConsoleOutputCP(code_page_);
    if (error_is_console_) ::SetConsoleMode(error_, error_mode_);
  }
  console_setup(const console_setup&) = delete;
  console_setup& operator=(const console_setup&) = delete;

 private:
  UINT code_page_;  // 0: there is no console
  HANDLE error_;
  DWORD error_mode_ = 0;
  bool error_is_console_ = false;
};

}  // namespace

// wmain gets the command line as UTF-16, so names in any script reach the tool intact.
int wmain(int argc, wchar_t** argv) {
  console_setup console;
  namespace windows = arcpatch::process::windows;
  // A console window of its own closes the moment the tool ends, before anyone could read it.
  arcpatch::console_start start{windows::alone_on_console(), windows::input_is_console(), argc > 1};
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(windows::utf8_from_wide(argv[i]));
  }
  // Only Explorer starts the tool alone on a console of its own with files dropped onto it; in
  // a command prompt the words mean what they say.
  if (start.alone_on_console) {
    arguments = arcpatch::dropped_onto_program(arguments, arcpatch::holds_patch_magic);
  }
  start.machine_output = arcpatch::asks_for_machine_output(arcpatch::parse_options(arguments));
  int status = arcpatch::run_command_line(arguments);
  arcpatch::keep_console_readable(arcpatch::what_to_do_before_exit(start), stdin, stderr);
  return status;
}
