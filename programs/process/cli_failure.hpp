#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace arcpatch {

// A failure of the command line's own, not the library's: its streams, its threads, its output.
// The library's failures come back as results; these are thrown and said the same way,
// `arcpatch: <file>: <message>`. `file` names what the message is about.
class cli_failure : public std::runtime_error {
 public:
  cli_failure(std::string file, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)) {}

  const std::string& file() const { return file_; }
  // The signal that stopped the run, or 0 when it failed on its own.
  int stop_signal() const { return stop_signal_; }

  static cli_failure interrupted(std::string file, int signal) {
    cli_failure stopped(std::move(file), "interrupted; nothing was changed");
    stopped.stop_signal_ = signal;
    return stopped;
  }

 private:
  std::string file_;
  int stop_signal_ = 0;
};

}  // namespace arcpatch
