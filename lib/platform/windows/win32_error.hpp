#pragma once

#include <string>

namespace arcpatch::platform::windows {

// Why a Windows call failed. Causes that POSIX also knows get the words the POSIX build prints
// for them (missing file, permission, disk full...), so messages and scripts that read them are
// the same on both; the rest get Windows' own description and number.
std::string error_text(unsigned long error);

// POSIX's words for a directory where a file was asked for. Windows has no error of its own for
// that: it answers "access denied".
inline constexpr const char* IS_A_DIRECTORY = "Is a directory";

}  // namespace arcpatch::platform::windows
