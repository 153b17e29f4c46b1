#pragma once

#include <string>
#include <vector>

namespace arcpatch::testing {

// The argument or environment vector that exec and posix_spawn take: pointers into `words`,
// which must outlive it, and a null pointer last.
std::vector<char*> pointers_to(std::vector<std::string>& words);

// A pipe whose ends are closed with it, both close-on-exec. An end that a child inherits is
// closed sooner, once the child has it, so that the child's end of the run closes the pipe.
struct pipe_ends {
  int read = -1;
  int write = -1;

  pipe_ends();
  ~pipe_ends();
  pipe_ends(const pipe_ends&) = delete;
  pipe_ends& operator=(const pipe_ends&) = delete;

  static void close_end(int& fd);
};

}  // namespace arcpatch::testing
