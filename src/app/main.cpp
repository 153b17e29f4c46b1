/*
 * Patches the archive named by the first argument and turns the outcome into the exit status.
 */
#include <cstdio>

#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "common/failure.hpp"
#include "patch/patch_archive.hpp"
#include "platform/file.hpp"

int main(int argc, char** argv) {
  using namespace arcpatch;
  if (argc < 2) {
    std::fputs("usage: arcpatch ARCHIVE\n", stderr);
    return exit_usage;
  }
  platform::prepare_process();
  console_report report;
  try {
    patch_archive({argv[1], {}}, report);
  } catch (const failure& error) {
    print_failure(error);
    // The status tells a caller whether the archive is still as it was.
    return error.state() == archive_state::unchanged ? exit_refused : exit_damaged;
  }
  return exit_applied;
}
