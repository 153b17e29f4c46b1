/*
 * Builds the null-terminated pointer arrays that exec takes, and holds a pipe's two descriptors
 * for the length of a scope.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace arcpatch::testing {

std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (auto& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

pipe_ends::pipe_ends() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read = ends[0];
  write = ends[1];
}

pipe_ends::~pipe_ends() {
  close_end(read);
  close_end(write);
}

void pipe_ends::close_end(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 turns a repeated call into a no-op, as when the destructor follows an early close.
  fd = -1;
}

}  // namespace arcpatch::testing
