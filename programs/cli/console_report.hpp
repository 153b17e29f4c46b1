#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

#include "cli/progress_line.hpp"
#include "process/cli_failure.hpp"

namespace arcpatch {

// Prints a run's lines on standard output: one for each replacement placed, one more for a movie
// entry and, when asked, where each replacement goes or that it was left alone. Told the events of
// a patch run, and of the run inside an apply or a revert.
class console_report {
 public:
  // `archive_name` is how messages name the archive.
  console_report(bool show_plan, progress_line& progress, std::string archive_name)
      : show_plan_(show_plan), progress_(progress), archive_name_(std::move(archive_name)) {}

  void told(const arcpatch_event& event);

 private:
  void recovered(const arcpatch_event& event);
  void run_started(const arcpatch_event& event);
  void opened(const arcpatch_event& replacement);
  void differs(const arcpatch_event& replacement);
  void unchanged(const arcpatch_event& replacement);
  void movie_entry(const arcpatch_event& plan);
  void appended(const arcpatch_event& plan);
  void before_commit();
  void print(const std::string& line);

  bool show_plan_;
  progress_line& progress_;
  std::string archive_name_;
};

// What recovery did (arcpatch_recovery), on standard error, as "arcpatch: <archive>: <what it
// did>".
void report_recovery(const std::string& archive_name, int recovery);

// Prints the one line that explains a failure, on standard error.
void print_failure(const cli_failure& error);

}  // namespace arcpatch
