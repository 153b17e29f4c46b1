#pragma once

#include <string.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file.hpp"

// What the POSIX sources of the file layer read off the system alike.
namespace arcpatch::platform::posix {

// strerror_r comes in two forms: glibc's gives the text, which may or may not be in the buffer,
// and POSIX's fills the buffer and gives 0.
inline const char* error_text(int filled, const char* buffer) {
  return filled == 0 ? buffer : "unknown error";
}
inline const char* error_text(const char* text, const char*) { return text; }

// Why a call failed, in the words messages give for it. Not strerror, whose text may lie in a
// buffer that every thread shares: calls on two archives may fail at once.
inline std::string reason(int error) {
  char buffer[256] = "";
  return error_text(::strerror_r(error, buffer, sizeof buffer), buffer);
}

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
