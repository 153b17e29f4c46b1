#include "app/command_line.hpp"

#include <cstdio>

#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "common/failure.hpp"
#include "patch/patch_archive.hpp"
#include "platform/file.hpp"

namespace arcpatch {

int run_command_line(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    std::fputs("usage: arcpatch ARCHIVE\n", stderr);
    return exit_usage;
  }
  platform::prepare_process();
  console_report report;
  try {
    patch_archive({platform::path_from_utf8(arguments[1]), {}}, report);
  } catch (const failure& error) {
    print_failure(error);
    return error.state() == archive_state::unchanged ? exit_refused : exit_damaged;
  }
  return exit_applied;
}

}  // namespace arcpatch
