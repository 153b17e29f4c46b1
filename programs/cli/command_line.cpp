#include "cli/command_line.hpp"

#include <arcpatch.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "cli/console_report.hpp"
#include "cli/heartbeat.hpp"
#include "cli/json/progress_lines.hpp"
#include "cli/library_call.hpp"
#include "cli/lost_document.hpp"
#include "cli/modes.hpp"
#include "cli/options.hpp"
#include "cli/patch_operand.hpp"
#include "cli/standard_output.hpp"
#include "process/cli_failure.hpp"
#include "process/process.hpp"

namespace arcpatch {
namespace {

int usage_error(const std::string& message) {
  write_err("arcpatch: " + message + "\n" + USAGE_LINE + "\n");
  return ARCPATCH_USAGE;
}

int exit_status_of(const cli_failure& error) {
  if (error.stop_signal() != 0) return ARCPATCH_STOPPED + error.stop_signal();
  return ARCPATCH_REFUSED;
}

int failed(const cli_failure& error) {
  print_failure(error);
  return exit_status_of(error);
}

// Where a failure of the command line's own becomes its message and its exit status: the
// library's come as results. A shortage that escapes came before anything was written.
template <typename Step>
int status_of(Step step) {
  try {
    step();
  } catch (const cli_failure& error) {
    return failed(error);
  } catch (const std::bad_alloc&) {
    return failed(cli_failure("", "out of memory"));
  }
  return ARCPATCH_DONE;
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
    if (chosen.mode != cli_mode::list || chosen.json) process::catch_stop_signals();
    lines_.emplace(arcpatch_mode_name(library_mode(chosen.mode)));
  }
  progress_lines_of_mode(const progress_lines_of_mode&) = delete;
  progress_lines_of_mode& operator=(const progress_lines_of_mode&) = delete;
  ~progress_lines_of_mode() { finish(); }

  // The first line, then while the mode runs the heartbeat. The first line comes before the
  // archive is opened, once the library has checked the streams: one that a shell sent into a
  // file of the mode's (`2>>game.arc`) must not take it. Throws when the thread cannot be
  // started.
  void start(bool mode_runs) {
    if (!lines_) return;
    lines_->start();
    if (mode_runs) heartbeat_.emplace(BEAT, [this] { lines_->beat(); });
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

// A script must not take for a success a mode whose output it never got. A patch run has
// checked its output itself before the archive changed, and prints nothing on standard output
// after that: then nothing is left here that could fail and turn a changed archive into exit 1.
int with_output_checked(int status, const std::string& archive_name = "") {
  int error = flush_out();
  if (error == 0 || status != ARCPATCH_DONE) return status;
  return failed(output_failure(error, archive_name));
}

// The document goes out last, once the status is known. A mode that changed nothing did nothing
// but its output, and fails without it as it would without --json. One whose change stands
// (`chosen` says which mode it was) has its change taken back where the journal holds it, or
// ends with the status that says bytes differ: its caller never learnt what it did. A failure
// has said what went wrong already, and left nothing changed unless its status says so.
int with_document_written(const std::optional<std::string>& document, bool changes, int status,
                          const options* chosen, const std::string& archive_name) {
  // No document: the call ran out of memory for it.
  int error = document ? write_document(*document) : ENOMEM;
  if (error == 0) return status;
  if (status == ARCPATCH_DONE && chosen != nullptr && !chosen->dry_run && changes) {
    return after_lost_document(*chosen, error);
  }
  if (status == ARCPATCH_DONE) return failed(output_failure(error, archive_name));
  if (status == ARCPATCH_MAY_DIFFER) {
    print_failure(
        cli_failure("standard output", std::string("cannot write: ") + std::strerror(error)));
  }
  return status;
}

// The mode, through the library, which checks the streams before the first progress line; it
// has said its failure. One that runs out of memory before the call says so here.
mode_result mode_of(const options& chosen, progress_lines_of_mode& progress, bool document) {
  mode_result result;
  int status = status_of([&] {
    result = run_chosen_mode(
        chosen, {document, progress.lines(), [&](bool mode_runs) { progress.start(mode_runs); }});
  });
  if (status != ARCPATCH_DONE) result.status = status;
  return result;
}

// How every document of the mode begins, which standard output may write ahead.
std::string document_opening(const options& chosen) {
  client::request request(library_mode(chosen.mode));
  request.dry_run(chosen.dry_run);
  return request.document_opening();
}

int documented_run(const options& chosen, progress_lines_of_mode& progress) {
  keep_output_for_document(document_opening(chosen));
  mode_result result = mode_of(chosen, progress, true);
  // The "done" line before the document: a caller that reads standard error to its end before
  // standard output must not find the process waiting on a document larger than the pipe.
  progress.finish();
  return with_document_written(result.document, result.changes, result.status, &chosen,
                               chosen.archive);
}

// A usage error changes nothing, not even through a stream that a shell sent into one of the
// files it names (`>>game.arc`, `2>>game.arc`): such a stream is given up, the refusal that a mode
// would make left unsaid, as the usage error comes first. The library tells the archive and the
// journal that a name leads to, as it does for a listing.
void keep_usage_error_out_of_named_files(const parsed_options& parsed) {
  for (const std::string& name : parsed.named_files) {
    client::request named(ARCPATCH_MODE_LIST);
    named.archive(name);
    keep_standard_streams_out(named);
    if (std::optional<client::result> refused = named.check_kept_out()) {
      if (auto why = refused->failure()) give_up_kept_out_streams(*why);
    }
  }
}

int documented_usage_error(const parsed_options& parsed) {
  client::request request(parsed.mode ? library_mode(*parsed.mode) : ARCPATCH_MODE_MAX_ENUM);
  if (parsed.archive) request.archive(*parsed.archive);
  request.document(true);
  keep_output_for_document(request.document_opening());
  client::result refused = request.refuse(ARCPATCH_FAILURE_BAD_REQUEST, "", parsed.error);
  int status = usage_error(parsed.error);
  std::optional<std::string> document;
  if (auto text = refused.document()) document.emplace(*text);
  return with_document_written(document, false, status, nullptr, "");
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
  if (int status = status_of(process::prepare_process); status != ARCPATCH_DONE) return status;
  parsed_options parsed = parse_options(arguments);
  if (!parsed.chosen) {
    keep_usage_error_out_of_named_files(parsed);
    if (auto swapped = patch_before_stray_operand(parsed)) parsed.error = *swapped;
    return parsed.read.json ? documented_usage_error(parsed) : usage_error(parsed.error);
  }
  const options& chosen = *parsed.chosen;
  if (chosen.help) {
    write_out(help_text());
    return with_output_checked(ARCPATCH_DONE);
  }
  if (chosen.version) {
    write_out(std::string("arcpatch ") + ARCPATCH_VERSION +
              "\n"
              "Copyright (c) 2026 the arcpatch developers\n"
              "MIT License: free to use, copy, change and pass on, with this notice; no "
              "warranty.\n");
    return with_output_checked(ARCPATCH_DONE);
  }
  progress_lines_of_mode progress(chosen);
  int status = chosen.json
                   ? documented_run(chosen, progress)
                   : with_output_checked(mode_of(chosen, progress, false).status, chosen.archive);
  progress.finish();
  return status;
}

}  // namespace arcpatch
