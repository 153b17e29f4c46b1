#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>

#include "support/temp_dir.hpp"

namespace arcpatch::testing {

// A pipe that nobody reads, filled to the brim, or but for `room` bytes taken out again: a write
// to it of more than what is left waits. The tool opens it by its path.
class stalled_pipe {
 public:
  explicit stalled_pipe(const std::filesystem::path& path, std::size_t room = 0);
  stalled_pipe(const stalled_pipe&) = delete;
  stalled_pipe& operator=(const stalled_pipe&) = delete;
  ~stalled_pipe();
  // Takes up again whatever room the writer has left.
  void fill();

 private:
  std::filesystem::path path_;
  int reader_ = -1;
};

// Whether the process comes to wait in a write to `fd` within 20 seconds, by the call /proc shows
// it making.
bool waits_writing_to(pid_t process, int fd);

// An archive of many entries with a small replacement for each: a run with -v prints some 95
// bytes for each, one append apiece, far more than a pipe holds.
struct small_edits {
  bytes archive;
  std::map<std::int32_t, bytes> edits;
};

small_edits many_small_edits();

}  // namespace arcpatch::testing
