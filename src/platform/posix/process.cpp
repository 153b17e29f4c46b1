/*
 * Passes paths through unchanged, without checking that they are UTF-8, and sets up how the
 * process meets signals.
 */
#include <unistd.h>

#include <csignal>

#include "platform/file.hpp"

namespace arcpatch::platform {

std::filesystem::path path_from_utf8(const std::string& text) { return text; }

std::string display_name(const std::filesystem::path& path) { return path.string(); }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void prepare_process() {
  // Ignored, these signals leave write to fail with EFBIG or EPIPE.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace arcpatch::platform
