#include "process/windows/console.hpp"

#include "process/windows/win32.hpp"

namespace arcpatch::process::windows {
namespace {

// Wine exports this from its ntdll; Windows does not.
bool runs_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool alone_on_console() {
  // Under Wine the console stands for the Unix terminal the program was started from, which the
  // shell keeps open after the run; that shell is no Windows process, so the list leaves it out.
  if (runs_under_wine()) return false;
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

bool input_is_console() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace arcpatch::process::windows
