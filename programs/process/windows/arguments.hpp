#pragma once

#include <string>
#include <string_view>

// wmain is given its arguments in UTF-16; the command line reads them, and names files, in UTF-8.
namespace arcpatch::process::windows {

// Never fails: an unpaired surrogate, which Windows allows in names, becomes U+FFFD, so that the
// text is always UTF-8 that the library turns back into the same UTF-16 name.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace arcpatch::process::windows
