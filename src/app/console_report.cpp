#include "app/console_report.hpp"

namespace arcpatch {

void console_report::replacement_opened(std::int32_t, const std::string& name) {
  std::printf("Inserting %s\n", name.c_str());
}

void console_report::movie_entry(std::int32_t, const in_place_plan&) {
  std::fputs("ISMOV\n", stdout);
}

void console_report::appended(std::int32_t, const append_plan&) {}

void print_failure(const failure& error) {
  std::fflush(stdout);
  std::string line = "arcpatch: ";
  if (!error.file().empty()) line += error.file() + ": ";
  line += error.what();
  if (!error.damage().empty()) line += "; " + error.damage();
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace arcpatch
