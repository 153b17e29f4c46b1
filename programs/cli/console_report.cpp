#include "cli/console_report.hpp"

#include <string>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

std::string entry_label(const arcpatch_event& replacement) {
  return "entry " + std::to_string(replacement.entry) + " (" + replacement.name + ")";
}

}  // namespace

void report_recovery(const std::string& archive_name, int recovery) {
  const char* what =
      recovery == ARCPATCH_RECOVERY_UNDID_RUN              ? "undid an interrupted run"
      : recovery == ARCPATCH_RECOVERY_COMPLETED_UNDO       ? "completed an interrupted undo"
      : recovery == ARCPATCH_RECOVERY_COMPLETED_RUN        ? "found an interrupted run complete"
      : recovery == ARCPATCH_RECOVERY_COMPLETED_COMPACTION ? "completed an interrupted compaction"
                                                           : nullptr;
  if (what != nullptr) write_err("arcpatch: " + archive_name + ": " + what + "\n");
}

void console_report::told(const arcpatch_event& event) {
  switch (event.kind) {
    case ARCPATCH_EVENT_RECOVERED:
      return recovered(event);
    case ARCPATCH_EVENT_RUN_STARTED:
      return run_started(event);
    case ARCPATCH_EVENT_REPLACEMENT_OPENED:
      return opened(event);
    // Its line waits until it turns out to differ: a replacement left alone puts in nothing.
    case ARCPATCH_EVENT_COMPARING:
      return progress_.begin(event.name, event.size_bytes, true);
    case ARCPATCH_EVENT_DIFFERS:
      return differs(event);
    case ARCPATCH_EVENT_UNCHANGED:
      return unchanged(event);
    case ARCPATCH_EVENT_MOVIE_ENTRY:
      return movie_entry(event);
    case ARCPATCH_EVENT_APPENDED:
      return appended(event);
    case ARCPATCH_EVENT_BEFORE_COMMIT:
      return before_commit();
    case ARCPATCH_EVENT_REWRITING:
      return progress_.begin(event.name, event.size_bytes);
    case ARCPATCH_EVENT_REWRITTEN:
      return progress_.placed();
    case ARCPATCH_EVENT_BYTES_COPIED:
      return progress_.copied(event.bytes);
    default:
      return;
  }
}

void console_report::recovered(const arcpatch_event& event) {
  progress_.erase();
  report_recovery(archive_name_, event.recovery);
}

void console_report::run_started(const arcpatch_event& event) {
  progress_.start(static_cast<std::size_t>(event.count));
}

void console_report::opened(const arcpatch_event& replacement) {
  print(std::string("Inserting ") + replacement.name + "\n");
  progress_.begin(replacement.name, replacement.size_bytes);
}

void console_report::differs(const arcpatch_event& replacement) {
  print(std::string("Inserting ") + replacement.name + "\n");
  progress_.differs();
}

void console_report::unchanged(const arcpatch_event& replacement) {
  if (show_plan_) print(entry_label(replacement) + ": unchanged\n");
  progress_.placed();
}

void console_report::movie_entry(const arcpatch_event& plan) {
  progress_.movie_found();
  print("ISMOV\n");
  if (show_plan_) {
    print(entry_label(plan) + ": rewrite in place at offset " + std::to_string(plan.offset) + ", " +
          std::to_string(plan.size_bytes) + " bytes of " + std::to_string(plan.old_size) + "\n");
  }
}

void console_report::appended(const arcpatch_event& plan) {
  if (show_plan_) {
    print(entry_label(plan) + ": append at offset " + std::to_string(plan.offset) + ", " +
          std::to_string(plan.size_bytes) + " bytes, " + std::to_string(plan.fill_before) +
          " zero bytes before, " + std::to_string(plan.fill_after) + " after\n");
  }
  progress_.placed();
}

// Every line has been printed by now. A script that reads them must not get a changed archive
// whose report it never saw, so output that failed stops the run while it can be undone. Nothing
// is printed on standard output after this, so the check at exit finds nothing left to fail
// once the archive has changed.
void console_report::before_commit() { check_output(archive_name_); }

void console_report::print(const std::string& line) {
  progress_.erase();
  write_out(line);
}

void print_failure(const cli_failure& error) {
  flush_out();
  std::string line = "arcpatch: ";
  if (!error.file().empty()) line += error.file() + ": ";
  line += error.what();
  write_err(line + "\n");
}

}  // namespace arcpatch
