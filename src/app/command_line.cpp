#include "app/command_line.hpp"

#include <cstdio>
#include <new>

#include <cerrno>
#include <cstring>

#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "app/extract_report.hpp"
#include "app/listing_output.hpp"
#include "app/options.hpp"
#include "common/failure.hpp"
#include "extract/extract_entries.hpp"
#include "inspect/archive_listing.hpp"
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
    run_settings settings;
    settings.archive = platform::path_from_utf8(chosen.archive);
    if (!chosen.directory.empty())
      settings.replacement_directory = platform::path_from_utf8(chosen.directory);
    settings.dry_run = chosen.dry_run;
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

int failed(const failure& error) {
  print_failure(error);
  if (error.is_bad_request()) return exit_usage;
  return error.state() == archive_state::unchanged ? exit_refused : exit_damaged;
}

int list(const options& chosen) {
  platform::prepare_process();
  try {
    archive_listing listing = list_archive(platform::path_from_utf8(chosen.archive));
    std::string text = chosen.json ? listing_json(listing) : listing_text(listing);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      throw failure("standard output", std::string("cannot write: ") + std::strerror(errno));
    }
  } catch (const failure& error) {
    return failed(error);
  } catch (const std::bad_alloc&) {
    return failed(failure("", "out of memory"));
  }
  return exit_applied;
}

int extract(const options& chosen) {
  platform::prepare_process();
  progress_line progress(chosen.progress && platform::stderr_is_terminal(), "entries extracted");
  extract_report report(chosen.verbose || chosen.dry_run, progress);
  try {
    extract_settings settings;
    settings.archive = platform::path_from_utf8(chosen.archive);
    if (!chosen.directory.empty()) settings.directory = platform::path_from_utf8(chosen.directory);
    settings.indexes = chosen.entries;
    settings.dry_run = chosen.dry_run;
    settings.force = chosen.force;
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

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
  parsed_options parsed = parse_options(arguments);
  if (!parsed.chosen) return usage_error(parsed.error);
  if (parsed.chosen->help) {
    std::fputs(HELP_TEXT, stdout);
    return exit_applied;
  }
  if (parsed.chosen->version) {
    std::printf("arcpatch %s\n", ARCPATCH_VERSION);
    return exit_applied;
  }
  switch (parsed.chosen->mode) {
    case run_mode::list:
      return list(*parsed.chosen);
    case run_mode::extract:
      return extract(*parsed.chosen);
    case run_mode::patch:
      break;
  }
  return patch(*parsed.chosen);
}

}  // namespace arcpatch
