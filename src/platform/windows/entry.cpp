#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace {

// Messages name files in UTF-8, which a console shows right only in code page 65001. The code
// page belongs to the whole console window, so the one it had is put back on the way out.
class utf8_console {
 public:
  utf8_console() : previous_(::GetConsoleOutputCP()) {
    if (previous_ != 0) ::SetConsoleOutputCP(CP_UTF8);
  }
  ~utf8_console() {
    if (previous_ != 0) ::SetConsoleOutputCP(previous_);
  }
  utf8_console(const utf8_console&) = delete;
  utf8_console& operator=(const utf8_console&) = delete;

 private:
  UINT previous_;  // 0: there is no console
};

}  // namespace

// wmain gets the command line as UTF-16, so names in any script reach the tool intact.
int wmain(int argc, wchar_t** argv) {
  // Binary mode: lines end in "\n" as on every other platform, not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  utf8_console console;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(arcpatch::platform::windows::utf8_from_wide(argv[i]));
  return arcpatch::run_command_line(arguments);
}
