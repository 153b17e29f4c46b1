/*
 * Turns a Windows error number into words for a message. error_text asks a fixed table first, and
 * a null from it means that the number has no POSIX wording there. Only then is Windows asked for
 * its own description, which is trimmed, converted to UTF-8 and followed by the number. Nothing is
 * kept between calls.
 */
#include "platform/windows/win32_error.hpp"

#include <array>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace arcpatch::platform::windows {
namespace {

// Several numbers can share one wording, so the result does not tell which of them it was. The
// texts are literals, so the pointer stays good after the return.
const char* posix_wording(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_PRIVILEGE_NOT_HELD:
      return "Operation not permitted";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILE_TOO_LARGE:
      return "File too large";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return "Invalid argument";
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return "Operation not supported";
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return "Input/output error";
    // Windows only: another program opened the file without sharing it, or holds a byte-range
    // lock on it.
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    case ERROR_LOCK_VIOLATION:
      return "locked by another program";
    default:
      return nullptr;
  }
}

// Empty when Windows has no text for the number or the text does not fit the 512 units: the call
// then returns 0, and the trimming has nothing to work on.
std::string system_description(DWORD error) {
  std::array<wchar_t, 512> text{};
  // Inserts such as %1 are left as they stand, since no arguments are passed to fill them.
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  // Windows ends its descriptions with a full stop and a line break; the message goes on after.
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                        text[length - 1] == L'.' || text[length - 1] == L' ')) {
    --length;
  }
  return utf8_from_wide({text.data(), length});
}

}  // namespace

std::string error_text(unsigned long error) {
  if (const char* wording = posix_wording(error)) return wording;
  std::string number = "Windows error " + std::to_string(error);
  std::string description = system_description(error);
  // A description "Some text" for number 1234 gives "Some text (Windows error 1234)"; without one
  // the message is "Windows error 1234".
  return description.empty() ? number : description + " (" + number + ")";
}

}  // namespace arcpatch::platform::windows
