#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file.hpp"

// What the POSIX sources of the file layer read off the system alike.
namespace arcpatch::platform::posix {

// Why a call failed, in the words messages give for it.
inline std::string reason(int error) { return std::strerror(error); }

// The descriptor that a file's or a directory's handle holds.
inline int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Which file a status is of: its device and number, which file_identity::same_file compares.
inline file_identity identity_of(const struct stat& status) {
  file_identity identity;
  identity.device = status.st_dev;
  identity.number = status.st_ino;
  return identity;
}

}  // namespace arcpatch::platform::posix
