#include "app/console_report.hpp"

#include <cstdio>
#include <string>

namespace arcpatch {
namespace {

std::string entry_label(const replacement& source) {
  return "entry " + std::to_string(source.index) + " (" + source.name + ")";
}

}  // namespace

void console_report::run_started(std::size_t replacements) { progress_.start(replacements); }

void console_report::replacement_opened(const replacement& source) {
  print("Inserting " + source.name + "\n");
}

void console_report::movie_entry(const replacement&, const in_place_plan&) { print("ISMOV\n"); }

void console_report::appended(const replacement& source, const append_plan& plan) {
  if (show_plan_) {
    print(entry_label(source) + ": append at offset " + std::to_string(plan.data_offset) + ", " +
          std::to_string(plan.size) + " bytes, " + std::to_string(plan.fill_before()) +
          " zero bytes before, " + std::to_string(plan.fill_after()) + " after\n");
  }
  progress_.placed();
}

void console_report::rewritten(const replacement& source, const in_place_plan& plan) {
  if (show_plan_) {
    print(entry_label(source) + ": rewrite in place at offset " + std::to_string(plan.offset) +
          ", " + std::to_string(plan.size) + " bytes of " + std::to_string(plan.old_size) + "\n");
  }
  progress_.placed();
}

void console_report::bytes_copied(std::int64_t count) { progress_.copied(count); }

void console_report::print(const std::string& line) {
  progress_.erase();
  std::fputs(line.c_str(), stdout);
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
