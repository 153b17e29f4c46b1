#include "app/command_line.hpp"

#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "app/apply_report.hpp"
#include "app/console_report.hpp"
#include "app/exit_status.hpp"
#include "app/extract_report.hpp"
#include "app/heartbeat.hpp"
#include "app/json/document.hpp"
#include "app/json/list_keys.hpp"
#include "app/json/mode_recorders.hpp"
#include "app/json/progress_lines.hpp"
#include "app/json/run_recorder.hpp"
#include "app/listing_output.hpp"
#include "app/make_report.hpp"
#include "app/options.hpp"
#include "app/output_refusal.hpp"
#include "app/patch_listing_output.hpp"
#include "app/revert_report.hpp"
#include "app/standard_output.hpp"
#include "app/undo_report.hpp"
#include "common/failure.hpp"
#include "extract/extract_entries.hpp"
#include "inspect/archive_listing.hpp"
#include "journal/undo_run.hpp"
#include "package/patch_apply.hpp"
#include "package/patch_maker.hpp"
#include "package/patch_reader.hpp"
#include "package/patch_revert.hpp"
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

int failed(const failure& error, json::document* document = nullptr) {
  if (document != nullptr) document->failed(error);
  print_failure(error);
  return exit_status_of(error);
}

// The one place where a failure that reaches the command line becomes its message and its exit
// status, and with --json the document's error. A run turns a shortage met while it changes the
// archive into a failure it has undone; one that escapes came before anything was written.
template <typename Step>
int status_of(Step step, json::document* document = nullptr) {
  try {
    step();
  } catch (const failure& error) {
    return failed(error, document);
  } catch (const std::bad_alloc&) {
    return failed(failure("", "out of memory"), document);
  }
  return exit_applied;
}

// Where a mode's outputs for programs go: the document of --json and the lines of
// --progress=json, each null when not asked for.
struct mode_outputs {
  json::document* document = nullptr;
  json_progress* lines = nullptr;
};

// The mode's own report or, with --json, the recorder that observes the mode beside it.
template <typename Recorder, typename Report, typename Run>
void observed(Report& report, json::document* document, Run run) {
  if (document == nullptr) return run(report);
  Recorder recorder(report, *document);
  run(recorder);
}

// The files named on the command line that no stream may write into, looked at before anything
// is written: the archive and its journal, which each mode checks again as it opens the archive,
// and the patch that --apply and --revert read.
void refuse_output_into_named_files(const options& chosen) {
  std::filesystem::path archive = platform::path_from_utf8(chosen.archive);
  refuse_output_into_named(platform::display_name(archive), archive);
  if (chosen.mode == run_mode::apply || chosen.mode == run_mode::revert) {
    std::filesystem::path patch = platform::path_from_utf8(chosen.patch_file);
    refuse_output_into_patch(platform::display_name(patch), patch);
  }
}

// The progress lines of a mode (--progress=json): "starting" before the archive is opened, a
// heartbeat while the mode runs, and "done" once the mode has ended and said why, however it
// ended.
class progress_lines_of_mode {
 public:
  // Often enough that a change waits at most a little past CHANGE_INTERVAL for its line.
  static constexpr std::chrono::milliseconds BEAT{100};

  explicit progress_lines_of_mode(const options& chosen) {
    if (chosen.progress != progress_lines::json) return;
    // The first line may wait on a full standard error: a stop signal must end that wait as it
    // ends the mode's, with the mode's status and document, not kill the process. A listing
    // changes nothing and holds no lock, so a signal may end it as it comes, unless it owes a
    // document.
    if (chosen.mode != run_mode::list || chosen.json) platform::catch_stop_signals();
    lines_.emplace(mode_name(chosen.mode));
  }
  progress_lines_of_mode(const progress_lines_of_mode&) = delete;
  progress_lines_of_mode& operator=(const progress_lines_of_mode&) = delete;
  ~progress_lines_of_mode() { finish(); }

  // The first line, then the heartbeat. The first line comes before the archive is opened, so
  // the streams are checked before it: one that a shell sent into a file of the mode's
  // (`2>>game.arc`) must not take it. Throws that refusal, or when the thread cannot be started.
  void start(const options& chosen) {
    try {
      refuse_output_into_named_files(chosen);
    } catch (const failure&) {
      if (lines_) lines_->start();
      throw;
    }
    if (!lines_) return;
    lines_->start();
    heartbeat_.emplace(BEAT, [this] { lines_->beat(); });
  }
  // The heartbeat ends first: nothing comes after the "done" line.
  void finish() {
    heartbeat_.reset();
    if (lines_) lines_->finish();
  }
  json_progress* lines() { return lines_ ? &*lines_ : nullptr; }

 private:
  std::optional<json_progress> lines_;
  std::optional<heartbeat> heartbeat_;
};

// A run's progress line, taken off the screen however the run ends: before a failure that ends
// it is reported. With --progress=json it feeds the progress lines instead.
class run_progress {
 public:
  run_progress(const options& chosen, const char* counted, json_progress* lines)
      : line_(chosen.progress == progress_lines::automatic && platform::stderr_is_terminal(),
              counted, lines) {}
  run_progress(const run_progress&) = delete;
  run_progress& operator=(const run_progress&) = delete;
  ~run_progress() { line_.erase(); }

  progress_line& line() { return line_; }

 private:
  progress_line line_;
};

void patch(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "replacements placed", out.lines);
  run_settings settings;
  settings.archive = platform::path_from_utf8(chosen.archive);
  if (!chosen.directory.empty())
    settings.replacement_directory = platform::path_from_utf8(chosen.directory);
  settings.dry_run = chosen.dry_run;
  settings.journal = chosen.journal;
  settings.skip_unchanged = chosen.skip_unchanged;
  // The progress lines count the bytes to come; a look at each file more is theirs alone.
  settings.measure_replacements = out.lines != nullptr;
  console_report report(chosen.verbose || chosen.dry_run, progress.line(),
                        platform::display_name(settings.archive));
  // Caught from before the archive is opened, a signal stops the run at the next point where
  // it can still undo everything; later, the run completes its writes first.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::patch_recorder>(
      report, out.document, [&](run_observer& observer) { patch_archive(settings, observer); });
}

// A script must not take for a success a mode whose output it never got. A patch run has
// checked its output itself before the archive changed, and prints nothing on standard output
// after that: then nothing is left here that could fail and turn a changed archive into exit 1.
int with_output_checked(int status, const std::string& archive_name = "") {
  int error = flush_out();
  if (error == 0 || status != exit_applied) return status;
  return failed(output_failure(error, archive_name));
}

// A patch file is told from an archive by its magic, whatever its name: no archive starts with
// those bytes, whose entry count would be negative.
void list(const options& chosen, json::document* document) {
  std::filesystem::path path = platform::path_from_utf8(chosen.archive);
  output_refusal guard(platform::display_name(path));
  archive_file opened = open_archive(path, archive_access::read, guard);
  if (package::is_patch_file(opened.file, opened.info.size)) {
    package::patch_reader patch(std::move(opened.file));
    if (document == nullptr) return write_out(patch_listing_text(patch.summary()));
    return json::record_patch_listing(*document, patch.summary(), chosen.archive);
  }
  archive_listing listing = list_open_archive(path, opened);
  if (document == nullptr) return write_out(listing_text(listing));
  json::record_listing(*document, listing);
}

// A caller of --json gets its document however the listing ends, a stop signal included: caught,
// the signal ends the listing once it is read, and a write that waits for a reader.
void documented_list(const options& chosen, json::document& document) {
  platform::catch_stop_signals();
  list(chosen, &document);
  if (int signal = platform::caught_stop_signal()) {
    throw failure::interrupted(platform::display_name(platform::path_from_utf8(chosen.archive)),
                               signal);
  }
}

void make_patch(const options& chosen, const mode_outputs& out) {
  package::make_settings settings;
  settings.archive = platform::path_from_utf8(chosen.archive);
  if (!chosen.directory.empty()) {
    settings.replacement_directory = platform::path_from_utf8(chosen.directory);
  }
  settings.patch = platform::path_from_utf8(chosen.patch_file);
  settings.description = chosen.description;
  settings.made_by = ARCPATCH_VERSION;
  settings.force = chosen.force;
  progress_line progress(false, "replacements read", out.lines);
  make_report report(chosen.verbose, platform::display_name(settings.archive), progress);
  // As for an extraction: a signal stops the making while nothing is in place.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::make_recorder>(report, out.document, [&](package::make_observer& observer) {
    package::make_patch(settings, observer);
  });
}

void apply(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "replacements placed", out.lines);
  package::apply_settings settings;
  settings.patch = platform::path_from_utf8(chosen.patch_file);
  settings.archive = platform::path_from_utf8(chosen.archive);
  settings.dry_run = chosen.dry_run;
  apply_report report(chosen.verbose, chosen.dry_run, progress.line(),
                      platform::display_name(settings.patch),
                      platform::display_name(settings.archive));
  // As for a patch run: until the run writes in place, a signal stops the apply with the
  // archive as it was and the decoded data taken away.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::apply_recorder>(report, out.document, [&](package::apply_observer& observer) {
    package::apply_patch(settings, observer);
  });
}

void revert(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "replacements placed", out.lines);
  package::revert_settings settings;
  settings.patch = platform::path_from_utf8(chosen.patch_file);
  settings.archive = platform::path_from_utf8(chosen.archive);
  settings.dry_run = chosen.dry_run;
  revert_report report(chosen.verbose, chosen.dry_run, progress.line(),
                       platform::display_name(settings.patch),
                       platform::display_name(settings.archive));
  // As for an apply: until the run writes in place, a signal stops the revert with the archive
  // as it was and the decoded data taken away.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::revert_recorder>(report, out.document, [&](package::revert_observer& observer) {
    package::revert_patch(settings, observer);
  });
}

void extract(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "entries extracted", out.lines);
  extract_settings settings;
  settings.archive = platform::path_from_utf8(chosen.archive);
  extract_report report(chosen.verbose || chosen.dry_run, progress.line(),
                        platform::display_name(settings.archive));
  if (!chosen.directory.empty()) settings.directory = platform::path_from_utf8(chosen.directory);
  settings.indexes = chosen.entries;
  settings.dry_run = chosen.dry_run;
  settings.force = chosen.force;
  // As for a patch run: a signal stops the extraction where its files can still be taken away.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::extract_recorder>(report, out.document, [&](extract_observer& observer) {
    extract_entries(settings, observer);
  });
  // A dry run copies nothing: once every check has passed, what it would write counts as done.
  if (chosen.dry_run) progress.line().completed();
}

void undo(const options& chosen, const mode_outputs& out) {
  undo_settings settings;
  settings.archive = platform::path_from_utf8(chosen.archive);
  settings.dry_run = chosen.dry_run;
  progress_line progress(false, "places put back", out.lines);
  undo_report report(platform::display_name(settings.archive), chosen.dry_run, progress);
  // As for a patch run: a signal stops the undo up to its first write; from there on, and
  // once the recovery before it has begun to write, the writes complete first.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::undo_recorder>(
      report, out.document, [&](undo_observer& observer) { undo_last_run(settings, observer); });
  progress.completed();
}

void run_chosen_mode(const options& chosen, const mode_outputs& out) {
  switch (chosen.mode) {
    case run_mode::patch:
      return patch(chosen, out);
    case run_mode::list:
      if (out.document != nullptr) return documented_list(chosen, *out.document);
      return list(chosen, nullptr);
    case run_mode::extract:
      return extract(chosen, out);
    case run_mode::undo:
      return undo(chosen, out);
    case run_mode::make_patch:
      return make_patch(chosen, out);
    case run_mode::apply:
      return apply(chosen, out);
    case run_mode::revert:
      return revert(chosen, out);
  }
}

// The document goes out last, once the status is known. A mode that changed nothing did nothing
// but its output, and fails without it as it would without --json; one that may have changed
// something keeps its status, which tells what it did, and the message says the document is lost.
// A failure has said what went wrong already, and left nothing changed unless its status says so.
int with_document_written(const json::document& document, int status, bool changes_nothing,
                          const std::string& archive_name) {
  int error = 0;
  try {
    error = write_document(document.text(status));
  } catch (const std::bad_alloc&) {
    print_failure(failure("standard output", "cannot write the document: out of memory"));
    return status == exit_applied && changes_nothing ? exit_refused : status;
  }
  if (error == 0) return status;
  if (status == exit_applied && changes_nothing) return failed(output_failure(error, archive_name));
  if (status == exit_applied || status == exit_damaged) {
    print_failure(failure("standard output", std::string("cannot write: ") + std::strerror(error)));
  }
  return status;
}

int documented_run(const options& chosen, progress_lines_of_mode& progress) {
  keep_output_for_document();
  json::document document(chosen.mode, chosen.dry_run, chosen.archive, chosen.patch_file);
  int status = status_of(
      [&] {
        progress.start(chosen);
        run_chosen_mode(chosen, {&document, progress.lines()});
      },
      &document);
  // The "done" line before the document: a caller that reads standard error to its end before
  // standard output must not find the process waiting on a document larger than the pipe.
  progress.finish();
  bool changes_nothing = chosen.mode == run_mode::list || chosen.dry_run;
  return with_document_written(document, status, changes_nothing, chosen.archive);
}

// A usage error changes nothing, not even through a stream that a shell sent into one of the
// files it names (`>>game.arc`, `2>>game.arc`): such a stream is given up, the refusal that a mode
// would make left unsaid, as the usage error comes first.
void keep_usage_error_out_of_named_files(const parsed_options& parsed) {
  for (const std::string& name : parsed.named_files) {
    std::filesystem::path file = platform::path_from_utf8(name);
    try {
      refuse_output_into_named(name, file);
    } catch (const failure&) {
      // The stream is given up already; what is said is the usage error.
    }
  }
}

int documented_usage_error(const parsed_options& parsed) {
  keep_output_for_document();
  json::document document(parsed.mode, false, parsed.archive);
  document.failed(parsed.error);
  return with_document_written(document, usage_error(parsed.error), true, "");
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
  if (int status = status_of(platform::prepare_process); status != exit_applied) return status;
  parsed_options parsed = parse_options(arguments);
  if (!parsed.chosen) {
    keep_usage_error_out_of_named_files(parsed);
    return parsed.read.json ? documented_usage_error(parsed) : usage_error(parsed.error);
  }
  const options& chosen = *parsed.chosen;
  if (chosen.help) {
    write_out(help_text());
    return with_output_checked(exit_applied);
  }
  if (chosen.version) {
    write_out(std::string("arcpatch ") + ARCPATCH_VERSION +
              "\n"
              "Copyright (c) 2026 the arcpatch developers\n"
              "MIT License: free to use, copy, change and pass on, with this notice; no "
              "warranty.\n");
    return with_output_checked(exit_applied);
  }
  progress_lines_of_mode progress(chosen);
  int status = chosen.json
                   ? documented_run(chosen, progress)
                   : with_output_checked(status_of([&] {
                                           progress.start(chosen);
                                           run_chosen_mode(chosen, {nullptr, progress.lines()});
                                         }),
                                         chosen.archive);
  progress.finish();
  return status;
}

}  // namespace arcpatch
