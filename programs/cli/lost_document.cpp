/*
 * Decides what becomes of a finished run whose document could not be written. A run that the
 * journal covers is undone by a second request to the library; the others are left standing. Each
 * path ends in a message on standard error and a status that matches the state of the files.
 */
#include "cli/lost_document.hpp"

#include <arcpatch.hpp>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "cli/console_report.hpp"
#include "cli/library_call.hpp"
#include "cli/standard_output.hpp"
#include "process/cli_failure.hpp"

namespace arcpatch {
namespace {

// Only the patch mode lets the options choose; apply and revert count as journaled whatever
// chosen.journal says.
bool kept_in_journal(const options& chosen) {
  switch (chosen.mode) {
    case cli_mode::patch:
      return chosen.journal;
    case cli_mode::apply:
    case cli_mode::revert:
      return true;
    default:
      return false;
  }
}

// Asked only for modes that kept_in_journal turned down, so a patch run that reaches the default
// is one without a journal.
const char* what_stands(cli_mode mode) {
  switch (mode) {
    case cli_mode::undo:
      return "the undo stands: the archive is as it was before the last run";
    case cli_mode::extract:
      return "the extracted files stand";
    case cli_mode::make_patch:
      return "the patch file stands";
    case cli_mode::make_manifest:
      return "the manifest stands";
    case cli_mode::compact:
      return "the compaction stands: it cannot be undone";
    default:
      return "the run stands: it kept no journal to undo it (--no-journal)";
  }
}

void say_lost(const std::string& cause, const char* outcome) {
  print_failure(cli_failure("standard output", cause + "; " + outcome));
}

}  // namespace

int after_lost_document(const options& chosen, int error) {
  std::string cause = std::string("cannot write the document: ") + std::strerror(error);
  if (!kept_in_journal(chosen)) {
    say_lost(cause, what_stands(chosen.mode));
    return ARCPATCH_MAY_DIFFER;
  }
  // The undo says nothing of its own: the one line says what became of the run. Its streams
  // were checked when the run began.
  std::optional<client::failure> not_undone;
  try {
    client::request undo(ARCPATCH_MODE_UNDO);
    undo.archive(chosen.archive);
    not_undone = undo.run().failure();
  } catch (const std::bad_alloc&) {
    // Running out of memory here is recorded as a failed undo, so that it takes the same path as
    // one the library reports.
    not_undone.emplace();
    not_undone->kind = ARCPATCH_FAILURE_OUT_OF_MEMORY;
  }
  if (not_undone && not_undone->kind == ARCPATCH_FAILURE_OUT_OF_MEMORY) {
    say_lost(cause, "the run stands: it could not be undone: out of memory");
    return ARCPATCH_MAY_DIFFER;
  }
  if (not_undone) {
    print_failure(*not_undone);
    say_lost(cause, "the run stands: it could not be undone");
    return ARCPATCH_MAY_DIFFER;
  }
  // The run is undone by now. If the failed write carries a stop signal, the status tells of the
  // stop instead of a refusal: signal 2 gives ARCPATCH_STOPPED + 2.
  cli_failure lost = output_failure(error, chosen.archive);
  if (lost.stop_signal() != 0) {
    print_failure(lost);
    return ARCPATCH_STOPPED + lost.stop_signal();
  }
  say_lost(cause, "the run was undone");
  return ARCPATCH_REFUSED;
}

}  // namespace arcpatch
