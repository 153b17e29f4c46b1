#pragma once

#include <string>
#include <utility>

#include "app/console_report.hpp"
#include "package/patch_revert.hpp"

namespace arcpatch {

// Prints a revert: each entry that refuses it on standard error; how much appended data is left
// behind, unreferenced; then the lines of its patch run, as console_report prints those of any
// run.
class revert_report : public package::revert_observer {
 public:
  revert_report(bool show_plan, bool dry_run, progress_line& progress, std::string patch_name,
                std::string archive_name)
      : dry_run_(dry_run),
        run_(show_plan || dry_run, progress, archive_name),
        patch_name_(std::move(patch_name)),
        archive_name_(std::move(archive_name)) {}

  void entry_refused(const package::patch_entry& entry, const std::string& why) override;
  void left_unreferenced(std::int64_t bytes, std::size_t entries) override;
  // The lines of its run, and with -v the plan, say what a person needs of it.
  void record_restored(const package::patch_entry&) override {}

  void recovering() override { run_.recovering(); }
  void recovered(recovery_outcome outcome) override { run_.recovered(outcome); }
  void archive_opened(const archive_files& files) override { run_.archive_opened(files); }
  void run_started(std::size_t replacements, std::optional<std::int64_t> bytes) override {
    run_.run_started(replacements, bytes);
  }
  void replacement_opened(const replacement& source, std::int64_t size) override {
    run_.replacement_opened(source, size);
  }
  void comparing(const replacement& source, std::int64_t size) override {
    run_.comparing(source, size);
  }
  void differs(const replacement& source) override { run_.differs(source); }
  void unchanged(const replacement& source) override { run_.unchanged(source); }
  void movie_entry(const replacement& source, const in_place_plan& plan) override {
    run_.movie_entry(source, plan);
  }
  void appended(const replacement& source, const append_plan& plan) override {
    run_.appended(source, plan);
  }
  void before_commit() override { run_.before_commit(); }
  void finishing() override { run_.finishing(); }
  void rewriting(const replacement& source, const in_place_plan& plan) override {
    run_.rewriting(source, plan);
  }
  void rewritten(const replacement& source, const in_place_plan& plan) override {
    run_.rewritten(source, plan);
  }
  void bytes_copied(std::int64_t count) override { run_.bytes_copied(count); }

 private:
  bool dry_run_;
  console_report run_;
  std::string patch_name_;
  std::string archive_name_;
};

}  // namespace arcpatch
