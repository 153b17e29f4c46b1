#include "cli/console_report.hpp"

#include <string>

#include "cli/output_refusal.hpp"
#include "cli/standard_output.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

std::string entry_label(const replacement& source) {
  return "entry " + std::to_string(source.index) + " (" + source.name + ")";
}

}  // namespace

void report_recovery(const std::string& archive_name, recovery_outcome outcome) {
  const char* what = outcome == recovery_outcome::undid_run        ? "undid an interrupted run"
                     : outcome == recovery_outcome::completed_undo ? "completed an interrupted undo"
                     : outcome == recovery_outcome::completed_run
                         ? "found an interrupted run complete"
                         : nullptr;
  if (what != nullptr) write_err("arcpatch: " + archive_name + ": " + what + "\n");
}

void console_report::archive_opened(const archive_files& files) {
  progress_.phase(progress_phase::checking);
  refuse_output_into(archive_name_, files);
}

void console_report::recovering() { progress_.phase(progress_phase::recovering); }

void console_report::recovered(recovery_outcome outcome) {
  progress_.erase();
  report_recovery(archive_name_, outcome);
  progress_.phase(progress_phase::checking);
}

void console_report::run_started(std::size_t replacements, std::optional<std::int64_t> bytes) {
  progress_.start(replacements, bytes);
  progress_.phase(progress_phase::placing);
}

void console_report::replacement_opened(const replacement& source, std::int64_t size) {
  print("Inserting " + source.name + "\n");
  progress_.begin(source.name, size);
}

// Its line waits until it turns out to differ: a replacement left alone puts in nothing.
void console_report::comparing(const replacement& source, std::int64_t size) {
  progress_.begin(source.name, size, true);
}

void console_report::differs(const replacement& source) {
  print("Inserting " + source.name + "\n");
  progress_.differs();
}

void console_report::unchanged(const replacement& source) {
  if (show_plan_) print(entry_label(source) + ": unchanged\n");
  progress_.placed();
}

void console_report::movie_entry(const replacement& source, const in_place_plan& plan) {
  progress_.movie_found();
  print("ISMOV\n");
  if (show_plan_) {
    print(entry_label(source) + ": rewrite in place at offset " + std::to_string(plan.offset) +
          ", " + std::to_string(plan.size) + " bytes of " + std::to_string(plan.old_size) + "\n");
  }
}

void console_report::appended(const replacement& source, const append_plan& plan) {
  if (show_plan_) {
    print(entry_label(source) + ": append at offset " + std::to_string(plan.data_offset) + ", " +
          std::to_string(plan.size) + " bytes, " + std::to_string(plan.fill_before()) +
          " zero bytes before, " + std::to_string(plan.fill_after()) + " after\n");
  }
  progress_.placed();
}

void console_report::finishing() { progress_.phase(progress_phase::finishing); }

void console_report::rewriting(const replacement& source, const in_place_plan& plan) {
  progress_.phase(progress_phase::writing_in_place);
  progress_.begin(source.name, plan.size);
}

void console_report::rewritten(const replacement&, const in_place_plan&) { progress_.placed(); }

// Every line has been printed by now. A script that reads them must not get a changed archive
// whose report it never saw, so output that failed stops the run while it can be undone. Nothing
// is printed on standard output after this, so the check at exit finds nothing left to fail
// once the archive has changed.
void console_report::before_commit() { check_output(archive_name_); }

void console_report::bytes_copied(std::int64_t count) { progress_.copied(count); }

void console_report::print(const std::string& line) {
  progress_.erase();
  write_out(line);
}

void print_failure(const failure& error) {
  flush_out();
  std::string line = "arcpatch: ";
  if (!error.file().empty()) line += error.file() + ": ";
  line += error.what();
  if (!error.damage().empty()) line += "; " + error.damage();
  write_err(line + "\n");
}

}  // namespace arcpatch
