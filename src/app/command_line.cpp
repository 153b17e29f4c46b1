#include "app/command_line.hpp"

#include <cstdio>
#include <new>

#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "app/options.hpp"
#include "common/failure.hpp"
#include "patch/patch_archive.hpp"
#include "platform/file.hpp"

namespace arcpatch {
namespace {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "arcpatch: %s\n%s\n", message.c_str(), USAGE_LINE);
  return exit_usage;
}

int patch(const options& chosen) {
  platform::prepare_process();
  progress_line progress(chosen.progress && platform::stderr_is_terminal());
  console_report report(chosen.verbose || chosen.dry_run, progress);
  try {
    run_settings settings{platform::path_from_utf8(chosen.archive),
                          chosen.directory.empty() ? std::filesystem::path()
                                                   : platform::path_from_utf8(chosen.directory),
                          chosen.dry_run};
    patch_archive(settings, report);
  } catch (const failure& error) {
    progress.erase();
    print_failure(error);
    return error.state() == archive_state::unchanged ? exit_refused : exit_damaged;
  } catch (const std::bad_alloc&) {
    // The run turns a shortage met while it changes the archive into a failure it has undone;
    // one that escapes came before anything was written.
    progress.erase();
    print_failure(failure("", "out of memory"));
    return exit_refused;
  }
  progress.erase();
  return exit_applied;
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
  parsed_options parsed = parse_options(arguments);
  if (!parsed.chosen) return usage_error(parsed.error);
  if (parsed.chosen->help) {
    std::fputs(HELP_TEXT, stdout);
    return exit_applied;
  }
  if (parsed.chosen->version) {
    std::printf(
        "arcpatch %s\n"
        "Copyright (c) 2026 the arcpatch developers\n"
        "MIT License: free to use, copy, change and pass on, with this notice; no warranty.\n",
        ARCPATCH_VERSION);
    return exit_applied;
  }
  return patch(*parsed.chosen);
}

}  // namespace arcpatch
