#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace arcpatch::platform {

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
  // A drive that is not ready, such as an empty card reader, fails the call instead of stopping
  // the run behind a dialog box that nobody running a build script would answer.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace arcpatch::platform
