#pragma once

#include <filesystem>
#include <string>

namespace arcpatch::platform::windows {

// The name this layer gives Windows for `path`, in every call that takes one: absolute, in the
// \\?\ form (\\?\UNC\server\share\... for a share), which no MAX_PATH limit of 260 units holds
// back. Windows reads that form as it is, without resolving `.` and `..` or turning `/` into `\`,
// so a path is made absolute against the current directory and tidied first. A path in the
// \\?\ or \\.\ form already, and an empty one, are passed on unchanged.
std::wstring win32_path(const std::filesystem::path& path);

}  // namespace arcpatch::platform::windows
