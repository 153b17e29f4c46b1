#include "app/command_line.hpp"

#include <new>

#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "app/extract_report.hpp"
#include "app/listing_output.hpp"
#include "app/options.hpp"
#include "app/output_refusal.hpp"
#include "app/standard_output.hpp"
#include "app/undo_report.hpp"
#include "common/failure.hpp"
#include "extract/extract_entries.hpp"
#include "inspect/archive_listing.hpp"
#include "journal/undo_run.hpp"
#include "patch/patch_archive.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

int usage_error(const std::string& message) {
  write_err("arcpatch: " + message + "\n" + USAGE_LINE + "\n");
  return exit_usage;
}

int exit_status_of(const failure& error) {
  if (error.is_bad_request()) return exit_usage;
  if (error.state() == archive_state::may_differ) return exit_damaged;
  if (error.stop_signal() != 0) return exit_stopped_by_signal + error.stop_signal();
  return exit_refused;
}

int failed(const failure& error) {
  print_failure(error);
  return exit_status_of(error);
}

int patch(const options& chosen) {
  progress_line progress(chosen.progress && platform::stderr_is_terminal());
  try {
    run_settings settings;
    settings.archive = platform::path_from_utf8(chosen.archive);
    if (!chosen.directory.empty())
      settings.replacement_directory = platform::path_from_utf8(chosen.directory);
    settings.dry_run = chosen.dry_run;
    settings.journal = chosen.journal;
    settings.skip_unchanged = chosen.skip_unchanged;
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
int with_output_checked(int status, const std::string& archive_name = "") {
  int error = flush_out();
  if (error == 0 || status != exit_applied) return status;
  return failed(output_failure(error, archive_name));
}

int list(const options& chosen) {
  try {
    std::filesystem::path archive = platform::path_from_utf8(chosen.archive);
    output_refusal guard(platform::display_name(archive));
    archive_listing listing = list_archive(archive, guard);
    write_out(chosen.json ? listing_json(listing) : listing_text(listing));
  } catch (const failure& error) {
    return failed(error);
  } catch (const std::bad_alloc&) {
    return failed(failure("", "out of memory"));
  }
  return exit_applied;
}

int extract(const options& chosen) {
  progress_line progress(chosen.progress && platform::stderr_is_terminal(), "entries extracted");
  try {
    extract_settings settings;
    settings.archive = platform::path_from_utf8(chosen.archive);
    extract_report report(chosen.verbose || chosen.dry_run, progress,
                          platform::display_name(settings.archive));
    if (!chosen.directory.empty()) settings.directory = platform::path_from_utf8(chosen.directory);
    settings.indexes = chosen.entries;
    settings.dry_run = chosen.dry_run;
    settings.force = chosen.force;
    // As for a patch run: a signal stops the extraction where its files can still be taken away.
    platform::catch_stop_signals();
    settings.stop_requested = platform::caught_stop_signal;
    extract_entries(settings, report);
  } catch (const failure& error) {
    progress.erase();
    return failed(error);
  } catch (const std::bad_alloc&) {
    progress.erase();
    return failed(failure("", "out of memory"));
  }
  progress.erase();
  return exit_applied;
}

int undo(const options& chosen) {
  try {
    undo_settings settings;
    settings.archive = platform::path_from_utf8(chosen.archive);
    settings.dry_run = chosen.dry_run;
    undo_report report(platform::display_name(settings.archive), chosen.dry_run);
    // As for a patch run: a signal stops the undo up to its first write; from there on, and
    // once the recovery before it has begun to write, the writes complete first.
    platform::catch_stop_signals();
    settings.stop_requested = platform::caught_stop_signal;
    undo_last_run(settings, report);
  } catch (const failure& error) {
    return failed(error);
  } catch (const std::bad_alloc&) {
    return failed(failure("", "out of memory"));
  }
  return exit_applied;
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
    write_out(help_text());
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
  switch (parsed.chosen->mode) {
    case run_mode::list:
      return with_output_checked(list(*parsed.chosen), parsed.chosen->archive);
    case run_mode::extract:
      return with_output_checked(extract(*parsed.chosen), parsed.chosen->archive);
    case run_mode::undo:
      return with_output_checked(undo(*parsed.chosen), parsed.chosen->archive);
    case run_mode::patch:
      break;
  }
  return with_output_checked(patch(*parsed.chosen), parsed.chosen->archive);
}

}  // namespace arcpatch
