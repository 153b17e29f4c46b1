#include "app/console_report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace arcpatch {
namespace {

std::string entry_label(const replacement& source) {
  return "entry " + std::to_string(source.index) + " (" + source.name + ")";
}

}  // namespace

void console_report::archive_opened(const platform::file_identity&) {}

void console_report::run_started(std::size_t replacements) { progress_.start(replacements); }

void console_report::replacement_opened(const replacement& source, std::int64_t size) {
  print("Inserting " + source.name + "\n");
  progress_.begin(source.name, size);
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

void console_report::rewriting(const replacement& source, const in_place_plan& plan) {
  progress_.begin(source.name, plan.size);
}

void console_report::rewritten(const replacement&, const in_place_plan&) { progress_.placed(); }

// Every line has been printed by now. A script that reads them must not get a changed archive
// whose report it never saw, so output that failed stops the run while it can be undone.
void console_report::before_commit() {
  if (std::fflush(stdout) != 0 && output_error_ == 0) output_error_ = errno;
  if (output_error_ != 0) {
    throw failure("standard output", std::string("cannot write: ") + std::strerror(output_error_));
  }
}

void console_report::bytes_copied(std::int64_t count) { progress_.copied(count); }

void console_report::print(const std::string& line) {
  progress_.erase();
  if (std::fputs(line.c_str(), stdout) == EOF && output_error_ == 0) output_error_ = errno;
}

void print_failure(const failure& error) {
  std::fflush(stdout);
  std::string line = "arcpatch: ";
  if (!error.file().empty()) line += error.file() + ": ";
  line += error.what();
  if (!error.damage().empty()) line += "; " + error.damage();
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace arcpatch
