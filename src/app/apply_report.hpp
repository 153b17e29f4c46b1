#pragma once

#include <string>
#include <utility>

#include "app/console_report.hpp"
#include "package/patch_apply.hpp"

namespace arcpatch {

// Prints an apply: on a dry run or when asked, each entry's verdict on standard output; each
// entry that refuses the patch, and what the patch was made for when that is another archive, on
// standard error; then the lines of its patch run, as console_report prints those of any run.
class apply_report : public package::apply_observer {
 public:
  apply_report(bool show_plan, bool dry_run, progress_line& progress, std::string patch_name,
               std::string archive_name)
      : show_verdicts_(show_plan || dry_run),
        dry_run_(dry_run),
        run_(show_plan || dry_run, progress, archive_name),
        patch_name_(std::move(patch_name)),
        archive_name_(std::move(archive_name)) {}

  void entry_checked(const package::patch_entry& entry, package::entry_verdict verdict,
                     std::int64_t held) override;
  void identity_differs(const package::patch_header& made_for, std::int32_t entry_count,
                        std::uint64_t fingerprint) override;
  void nothing_to_apply() override;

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
  bool show_verdicts_;
  bool dry_run_;
  bool refused_ = false;  // some entry does not match
  console_report run_;
  std::string patch_name_;
  std::string archive_name_;
};

}  // namespace arcpatch
