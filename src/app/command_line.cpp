#include "app/command_line.hpp"

#include <cstdio>
#include <new>

#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "app/options.hpp"
#include "app/standard_output.hpp"
#include "common/failure.hpp"
#include "patch/patch_archive.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "arcpatch: %s\n%s\n", message.c_str(), USAGE_LINE);
  return exit_usage;
}

int exit_status_of(const failure& error) {
  if (error.state() == archive_state::may_differ) return exit_damaged;
  if (error.stop_signal() != 0) return exit_stopped_by_signal + error.stop_signal();
  return exit_refused;
}

int patch(const options& chosen) {
  progress_line progress(chosen.progress && platform::stderr_is_terminal());
  try {
    run_settings settings;
    settings.archive = platform::path_from_utf8(chosen.archive);
    if (!chosen.directory.empty())
      settings.replacement_directory = platform::path_from_utf8(chosen.directory);
    settings.dry_run = chosen.dry_run;
    console_report report(chosen.verbose || chosen.dry_run, progress,
                          platform::display_name(settings.archive));
    // Caught from before the archive is opened, a signal stops the run at the next point where
    // it can still undo everything; later, the run completes its writes first.
    platform::catch_stop_signals();
    settings.stop_requested = platform::caught_stop_signal;
    patch_archive(settings, report);
  } catch (const failure& error) {
    progress.erase();
    print_failure(error);
    return exit_status_of(error);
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

// A script must not take for a success a mode whose output it never got. A patch run has
// checked its output itself before the archive changed, and prints nothing on standard output
// after that: then nothing is left here that could fail and turn a changed archive into exit 1.
int with_output_checked(int status) {
  int error = flush_out();
  if (error == 0 || status != exit_applied) return status;
  print_failure(output_failure(error));
  return exit_refused;
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
  try {
    platform::prepare_process();
  } catch (const failure& error) {
    print_failure(error);
    return exit_refused;
  }
  parsed_options parsed = parse_options(arguments);
  if (!parsed.chosen) return usage_error(parsed.error);
  if (parsed.chosen->help) {
    write_out(HELP_TEXT);
    return with_output_checked(exit_applied);
  }
  if (parsed.chosen->version) {
    write_out(std::string("arcpatch ") + ARCPATCH_VERSION +
              "\n"
              "Copyright (c) 2026 the arcpatch developers\n"
              "MIT License: free to use, copy, change and pass on, with this notice; no "
              "warranty.\n");
    return with_output_checked(exit_applied);
  }
  return with_output_checked(patch(*parsed.chosen));
}

}  // namespace arcpatch
