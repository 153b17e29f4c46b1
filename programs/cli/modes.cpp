#include "cli/modes.hpp"

#include "cli/apply_report.hpp"
#include "cli/console_report.hpp"
#include "cli/extract_report.hpp"
#include "cli/library_call.hpp"
#include "cli/listing_output.hpp"
#include "cli/make_report.hpp"
#include "cli/output_refusal.hpp"
#include "cli/patch_operand.hpp"
#include "cli/revert_report.hpp"
#include "cli/standard_output.hpp"
#include "cli/undo_report.hpp"
#include "common/failure.hpp"
#include "json_document/mode_recorders.hpp"
#include "json_document/run_recorder.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_file/patch_maker.hpp"
#include "patch_file/patch_revert.hpp"
#include "patch_run/patch_archive.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

// The mode's own report or, with --json, the recorder that observes the mode beside it.
template <typename Recorder, typename Report, typename Run>
void observed(Report& report, json::document* document, Run run) {
  if (document == nullptr) return run(report);
  Recorder recorder(report, *document);
  run(recorder);
}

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

// An archive or a patch file, whichever the file is, printed once it is read whole. With --json
// a stop signal is caught, and ends the listing once it is read: its caller gets its document
// however the listing ends, and a write that waits for a reader is given up. Without, the
// listing changes nothing and holds no lock, and a signal may end it as it comes.
mode_result list(const options& chosen, const mode_outputs& out) {
  client::request request(ARCPATCH_MODE_LIST);
  request.archive(chosen.archive);
  if (out.document != nullptr) platform::catch_stop_signals();
  listing_report report;
  // The progress lines of a listing go from "starting" to "done".
  mode_result result = run_through_library(
      request, {out.document, nullptr}, [&](const arcpatch_event& event) { report.told(event); });
  if (result.status == ARCPATCH_DONE) write_out(report.text());
  return result;
}

void make_patch(const options& chosen, const mode_outputs& out) {
  patch_file::make_settings settings;
  settings.archive = platform::path_from_utf8(chosen.archive);
  if (!chosen.directory.empty()) {
    settings.replacement_directory = platform::path_from_utf8(chosen.directory);
  }
  settings.patch = platform::path_from_utf8(chosen.patch_file);
  settings.description = chosen.description;
  settings.made_by = ARCPATCH_VERSION;
  settings.force = chosen.force;
  settings.revertible = chosen.revertible;
  progress_line progress(false, "replacements read", out.lines);
  make_report report(chosen.verbose, platform::display_name(settings.archive), progress);
  // As for an extraction: a signal stops the making while nothing is in place.
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<json::make_recorder>(report, out.document, [&](patch_file::make_observer& observer) {
    patch_file::make_patch(settings, observer);
  });
}

// --apply and --revert: a patch file's entries checked against the archive, then a patch run.
// Until the run writes in place, a signal stops it with the archive as it was and the decoded
// data taken away.
template <typename Settings, typename Report, typename Recorder, typename Observer, typename Run>
void patch_file_run(const options& chosen, const mode_outputs& out, Run run) {
  run_progress progress(chosen, "replacements placed", out.lines);
  Settings settings;
  settings.patch = platform::path_from_utf8(chosen.patch_file);
  settings.archive = platform::path_from_utf8(chosen.archive);
  settings.dry_run = chosen.dry_run;
  Report report(chosen.verbose, chosen.dry_run, progress.line(),
                platform::display_name(settings.patch), platform::display_name(settings.archive));
  platform::catch_stop_signals();
  settings.stop_requested = platform::caught_stop_signal;
  observed<Recorder>(report, out.document, [&](Observer& observer) { run(settings, observer); });
}

void apply(const options& chosen, const mode_outputs& out) {
  patch_file_run<patch_file::apply_settings, apply_report, json::apply_recorder,
                 patch_file::apply_observer>(chosen, out, patch_file::apply_patch);
}

void revert(const options& chosen, const mode_outputs& out) {
  patch_file_run<patch_file::revert_settings, revert_report, json::revert_recorder,
                 patch_file::revert_observer>(chosen, out, patch_file::revert_patch);
}

mode_result extract(const options& chosen, const mode_outputs& out) {
  // Fed by the library's progress, the lines are not the terminal line's to feed.
  run_progress progress(chosen, "entries extracted", nullptr);
  client::request request(ARCPATCH_MODE_EXTRACT);
  request.archive(chosen.archive).entries(chosen.entries).dry_run(chosen.dry_run);
  request.force(chosen.force);
  if (!chosen.directory.empty()) request.directory(chosen.directory);
  extract_report report(chosen.verbose || chosen.dry_run, progress.line(),
                        platform::display_name(platform::path_from_utf8(chosen.archive)));
  // As for a patch run: a signal stops the extraction where its files can still be taken away.
  platform::catch_stop_signals();
  return run_through_library(request, out,
                             [&](const arcpatch_event& event) { report.told(event); });
}

mode_result undo(const options& chosen, const mode_outputs& out) {
  client::request request(ARCPATCH_MODE_UNDO);
  request.archive(chosen.archive).dry_run(chosen.dry_run);
  undo_report report(platform::display_name(platform::path_from_utf8(chosen.archive)),
                     chosen.dry_run);
  // As for a patch run: a signal stops the undo up to its first write; from there on, and
  // once the recovery before it has begun to write, the writes complete first.
  platform::catch_stop_signals();
  return run_through_library(request, out,
                             [&](const arcpatch_event& event) { report.told(event); });
}

// A mode's progress line is off the screen by the time its failure is said.
mode_result run_the_mode(const options& chosen, const mode_outputs& out) {
  switch (chosen.mode) {
    case run_mode::patch:
      patch(chosen, out);
      break;
    case run_mode::list:
      return list(chosen, out);
    case run_mode::extract:
      return extract(chosen, out);
    case run_mode::undo:
      return undo(chosen, out);
    case run_mode::make_patch:
      make_patch(chosen, out);
      break;
    case run_mode::apply:
      apply(chosen, out);
      break;
    case run_mode::revert:
      revert(chosen, out);
      break;
  }
  return {};
}

}  // namespace

mode_result run_chosen_mode(const options& chosen, const mode_outputs& out) {
  refuse_patch_file_as_archive(chosen);
  mode_result result = run_the_mode(chosen, out);
  if (result.failed) print_failure(*result.failed);
  return result;
}

}  // namespace arcpatch
