#include "cli/modes.hpp"

#include "cli/apply_report.hpp"
#include "cli/compact_report.hpp"
#include "cli/console_report.hpp"
#include "cli/extract_report.hpp"
#include "cli/library_call.hpp"
#include "cli/listing_output.hpp"
#include "cli/make_report.hpp"
#include "cli/patch_operand.hpp"
#include "cli/release_report.hpp"
#include "cli/revert_report.hpp"
#include "cli/standard_output.hpp"
#include "cli/undo_report.hpp"
#include "process/process.hpp"

// The reports name the archive and the patch file as they were given, in UTF-8: the library's
// messages name them that way on every system, so a mode's lines and its failure agree.

namespace arcpatch {
namespace {

// A run's progress line on the terminal, taken off the screen however the run ends: before a
// failure that ends it is reported. The progress lines are fed by the library's progress.
class run_progress {
 public:
  run_progress(const options& chosen, const char* counted)
      : line_(chosen.progress == progress_lines::automatic && process::stderr_is_terminal(),
              counted) {}
  run_progress(const run_progress&) = delete;
  run_progress& operator=(const run_progress&) = delete;
  ~run_progress() { line_.erase(); }

  progress_line& line() { return line_; }

 private:
  progress_line line_;
};

// The mode's report told each event of the library's.
template <typename Report>
mode_result reported(const options& chosen, client::request& request, const mode_outputs& out,
                     Report& report) {
  return run_through_library(
      request, out, [&](const arcpatch_event& event) { report.told(event); },
      patch_file_as_archive(chosen));
}

mode_result patch(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "replacements placed");
  client::request request(ARCPATCH_MODE_PATCH);
  request.archive(chosen.archive).dry_run(chosen.dry_run).journal(chosen.journal);
  request.skip_unchanged(chosen.skip_unchanged);
  if (!chosen.directory.empty()) request.directory(chosen.directory);
  // The progress lines count the bytes to come; a look at each file more is theirs alone.
  request.measure(out.lines != nullptr);
  console_report report(chosen.verbose || chosen.dry_run, progress.line(), chosen.archive);
  // Caught from before the archive is opened, a signal stops the run at the next point where
  // it can still undo everything; later, the run completes its writes first.
  process::catch_stop_signals();
  return reported(chosen, request, out, report);
}

// An archive or a patch file, whichever the file is, printed once it is read whole. With --json
// a stop signal is caught, and ends the listing once it is read: its caller gets its document
// however the listing ends, and a write that waits for a reader is given up. Without, the
// listing changes nothing and holds no lock, and a signal may end it as it comes.
mode_result list(const options& chosen, const mode_outputs& out) {
  client::request request(ARCPATCH_MODE_LIST);
  request.archive(chosen.archive);
  if (out.document) process::catch_stop_signals();
  listing_report report;
  // The progress lines of a listing go from "starting" to "done".
  mode_outputs outputs = out;
  outputs.lines = nullptr;
  mode_result result = reported(chosen, request, outputs, report);
  if (result.status == ARCPATCH_DONE) write_out(report.text());
  return result;
}

mode_result make_patch(const options& chosen, const mode_outputs& out) {
  client::request request(ARCPATCH_MODE_MAKE_PATCH);
  request.archive(chosen.archive).patch(chosen.patch_file).description(chosen.description);
  request.force(chosen.force).revertible(chosen.revertible).with_manifest(chosen.with_manifest);
  for (const auto& [name, path] : chosen.releases) request.release(name, path);
  if (!chosen.directory.empty()) request.directory(chosen.directory);
  make_report report(chosen.verbose, chosen.archive);
  // As for an extraction: a signal stops the making while nothing is in place.
  process::catch_stop_signals();
  return reported(chosen, request, out, report);
}

// --apply and --revert: a patch file's entries checked against the archive, then a patch run.
// Until the run writes in place, a signal stops it with the archive as it was and the decoded
// data taken away.
template <typename Report>
mode_result patch_file_run(arcpatch_mode mode, const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "replacements placed");
  client::request request(mode);
  request.archive(chosen.archive).patch(chosen.patch_file).dry_run(chosen.dry_run);
  Report report(chosen.verbose, chosen.dry_run, progress.line(), chosen.patch_file, chosen.archive);
  process::catch_stop_signals();
  return reported(chosen, request, out, report);
}

mode_result extract(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "entries extracted");
  client::request request(ARCPATCH_MODE_EXTRACT);
  request.archive(chosen.archive).entries(chosen.entries).dry_run(chosen.dry_run);
  request.force(chosen.force);
  if (!chosen.directory.empty()) request.directory(chosen.directory);
  extract_report report(chosen.verbose || chosen.dry_run, progress.line(), chosen.archive);
  // As for a patch run: a signal stops the extraction where its files can still be taken away.
  process::catch_stop_signals();
  return reported(chosen, request, out, report);
}

mode_result undo(const options& chosen, const mode_outputs& out) {
  client::request request(ARCPATCH_MODE_UNDO);
  request.archive(chosen.archive).dry_run(chosen.dry_run);
  undo_report report(chosen.archive, chosen.dry_run);
  // As for a patch run: a signal stops the undo up to its first write; from there on, and
  // once the recovery before it has begun to write, the writes complete first.
  process::catch_stop_signals();
  return reported(chosen, request, out, report);
}

// The modes that look at what the archive is: they read it and change nothing, so a stop signal
// ends them where they are, and a manifest being made leaves nothing behind.
client::request looking_request(arcpatch_mode mode, const options& chosen) {
  client::request request(mode);
  request.archive(chosen.archive);
  for (const std::string& file : chosen.files) request.add_file(file);
  process::catch_stop_signals();
  return request;
}

mode_result make_manifest(const options& chosen, const mode_outputs& out) {
  client::request request = looking_request(ARCPATCH_MODE_MAKE_MANIFEST, chosen);
  request.description(chosen.description).force(chosen.force);
  manifest_report report(chosen.archive);
  return reported(chosen, request, out, report);
}

mode_result verify(const options& chosen, const mode_outputs& out) {
  client::request request = looking_request(ARCPATCH_MODE_VERIFY, chosen);
  verify_report report(chosen.files.size() > 1);
  return reported(chosen, request, out, report);
}

mode_result status(const options& chosen, const mode_outputs& out) {
  client::request request = looking_request(ARCPATCH_MODE_STATUS, chosen);
  status_report report;
  return reported(chosen, request, out, report);
}

mode_result compact(const options& chosen, const mode_outputs& out) {
  run_progress progress(chosen, "entries moved");
  client::request request(ARCPATCH_MODE_COMPACT);
  request.archive(chosen.archive).dry_run(chosen.dry_run);
  if (!chosen.output.empty()) request.output(chosen.output);
  compact_report report(chosen.verbose || chosen.dry_run, chosen.dry_run, !chosen.output.empty(),
                        chosen.archive);
  // As for an undo: a signal stops the compaction until its journal says that it has begun;
  // from there on the data moves to its end first.
  process::catch_stop_signals();
  return reported(chosen, request, out, report);
}

// A mode's progress line is off the screen by the time its failure is said.
mode_result run_the_mode(const options& chosen, const mode_outputs& out) {
  switch (chosen.mode) {
    case cli_mode::patch:
      return patch(chosen, out);
    case cli_mode::list:
      return list(chosen, out);
    case cli_mode::extract:
      return extract(chosen, out);
    case cli_mode::undo:
      return undo(chosen, out);
    case cli_mode::make_patch:
      return make_patch(chosen, out);
    case cli_mode::apply:
      return patch_file_run<apply_report>(ARCPATCH_MODE_APPLY, chosen, out);
    case cli_mode::revert:
      return patch_file_run<revert_report>(ARCPATCH_MODE_REVERT, chosen, out);
    case cli_mode::make_manifest:
      return make_manifest(chosen, out);
    case cli_mode::verify:
      return verify(chosen, out);
    case cli_mode::status:
      return status(chosen, out);
    case cli_mode::compact:
      return compact(chosen, out);
  }
  return {};
}

}  // namespace

arcpatch_mode library_mode(cli_mode mode) {
  switch (mode) {
    case cli_mode::patch:
      break;
    case cli_mode::list:
      return ARCPATCH_MODE_LIST;
    case cli_mode::extract:
      return ARCPATCH_MODE_EXTRACT;
    case cli_mode::undo:
      return ARCPATCH_MODE_UNDO;
    case cli_mode::make_patch:
      return ARCPATCH_MODE_MAKE_PATCH;
    case cli_mode::apply:
      return ARCPATCH_MODE_APPLY;
    case cli_mode::revert:
      return ARCPATCH_MODE_REVERT;
    case cli_mode::make_manifest:
      return ARCPATCH_MODE_MAKE_MANIFEST;
    case cli_mode::verify:
      return ARCPATCH_MODE_VERIFY;
    case cli_mode::status:
      return ARCPATCH_MODE_STATUS;
    case cli_mode::compact:
      return ARCPATCH_MODE_COMPACT;
  }
  return ARCPATCH_MODE_PATCH;
}

mode_result run_chosen_mode(const options& chosen, const mode_outputs& out) {
  mode_result result = run_the_mode(chosen, out);
  if (result.failed) print_failure(*result.failed);
  return result;
}

}  // namespace arcpatch
