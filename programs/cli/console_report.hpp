#pragma once

#include <string>
#include <utility>

#include "cli/progress_line.hpp"
#include "common/failure.hpp"
#include "patch_run/run_observer.hpp"

namespace arcpatch {

// Prints a run's lines on standard output: one for each replacement placed, one more for a movie
// entry and, when asked, where each replacement goes or that it was left alone.
class console_report : public run_observer {
 public:
  // `archive_name` is how messages name the archive.
  console_report(bool show_plan, progress_line& progress, std::string archive_name)
      : show_plan_(show_plan), progress_(progress), archive_name_(std::move(archive_name)) {}

  void recovering() override;
  void recovered(recovery_outcome outcome) override;
  void archive_opened(const archive_files& files) override;
  void run_started(std::size_t replacements, std::optional<std::int64_t> bytes) override;
  void replacement_opened(const replacement& source, std::int64_t size) override;
  void comparing(const replacement& source, std::int64_t size) override;
  void differs(const replacement& source) override;
  void unchanged(const replacement& source) override;
  void movie_entry(const replacement& source, const in_place_plan& plan) override;
  void appended(const replacement& source, const append_plan& plan) override;
  void before_commit() override;
  void finishing() override;
  void rewriting(const replacement& source, const in_place_plan& plan) override;
  void rewritten(const replacement& source, const in_place_plan& plan) override;
  void bytes_copied(std::int64_t count) override;

 private:
  void print(const std::string& line);

  bool show_plan_;
  progress_line& progress_;
  std::string archive_name_;
};

// What recovery did, on standard error, as "arcpatch: <archive>: <what it did>".
void report_recovery(const std::string& archive_name, recovery_outcome outcome);

// Prints the one line that explains a failure, on standard error.
void print_failure(const failure& error);

}  // namespace arcpatch
