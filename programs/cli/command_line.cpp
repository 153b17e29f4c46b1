#include "cli/command_line.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "cli/console_report.hpp"
#include "cli/heartbeat.hpp"
#include "cli/json/progress_lines.hpp"
#include "cli/lost_document.hpp"
#include "cli/mode_files.hpp"
#include "cli/modes.hpp"
#include "cli/options.hpp"
#include "cli/output_refusal.hpp"
#include "cli/patch_operand.hpp"
#include "cli/standard_output.hpp"
#include "common/exit_status.hpp"
#include "common/failure.hpp"
#include "json_document/document.hpp"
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
      refuse_output_into_kept(files_of_mode(chosen));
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

// A script must not take for a success a mode whose output it never got. A patch run has
// checked its output itself before the archive changed, and prints nothing on standard output
// after that: then nothing is left here that could fail and turn a changed archive into exit 1.
int with_output_checked(int status, const std::string& archive_name = "") {
  int error = flush_out();
  if (error == 0 || status != exit_applied) return status;
  return failed(output_failure(error, archive_name));
}

// The document goes out last, once the status is known. A mode that changed nothing did nothing
// but its output, and fails without it as it would without --json. One whose change stands
// (`chosen` says which mode it was) has its change taken back where the journal holds it, or
// ends with the status that says bytes differ: its caller never learnt what it did. A failure
// has said what went wrong already, and left nothing changed unless its status says so.
template <typename Text>
int with_document_written(Text text, bool changes, int status, const options* chosen,
                          const std::string& archive_name) {
  int error = 0;
  try {
    error = write_document(text());
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error == 0) return status;
  if (status == exit_applied && chosen != nullptr && !chosen->dry_run && changes) {
    return after_lost_document(*chosen, error);
  }
  if (status == exit_applied) return failed(output_failure(error, archive_name));
  if (status == exit_damaged) {
    print_failure(failure("standard output", std::string("cannot write: ") + std::strerror(error)));
  }
  return status;
}

// The mode, with the streams checked and the first progress line before it. A mode run through
// the library has said its failure; the others' failures are said here.
int status_of_mode(const options& chosen, progress_lines_of_mode& progress,
                   json::document* document, mode_result& result) {
  int status = status_of(
      [&] {
        progress.start(chosen);
        result = run_chosen_mode(chosen, {document, progress.lines()});
      },
      document);
  return status == exit_applied ? result.status : status;
}

int documented_run(const options& chosen, progress_lines_of_mode& progress) {
  json::document document(chosen.mode, chosen.dry_run, chosen.archive, chosen.patch_file);
  keep_output_for_document(document.opening());
  mode_result result;
  int status = status_of_mode(chosen, progress, &document, result);
  // The "done" line before the document: a caller that reads standard error to its end before
  // standard output must not find the process waiting on a document larger than the pipe.
  progress.finish();
  if (result.document) {
    return with_document_written([&] { return *result.document; }, result.changes, status, &chosen,
                                 chosen.archive);
  }
  return with_document_written([&] { return document.text(status); }, document.changes(), status,
                               &chosen, chosen.archive);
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
  json::document document(parsed.mode, false, parsed.archive);
  keep_output_for_document(document.opening());
  document.failed(parsed.error);
  int status = usage_error(parsed.error);
  return with_document_written([&] { return document.text(status); }, false, status, nullptr, "");
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
  if (int status = status_of(platform::prepare_process); status != exit_applied) return status;
  parsed_options parsed = parse_options(arguments);
  if (!parsed.chosen) {
    keep_usage_error_out_of_named_files(parsed);
    if (auto swapped = patch_before_stray_operand(parsed)) parsed.error = *swapped;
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
  mode_result result;
  int status = chosen.json ? documented_run(chosen, progress)
                           : with_output_checked(status_of_mode(chosen, progress, nullptr, result),
                                                 chosen.archive);
  progress.finish();
  return status;
}

}  // namespace arcpatch
