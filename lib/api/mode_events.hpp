#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "api/call_events.hpp"
#include "api/run_events.hpp"
#include "compact/compact_archive.hpp"
#include "extract/extract_observer.hpp"
#include "inspect/archive_listing.hpp"
#include "journal/undo_run.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_file/patch_maker.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_file/patch_revert.hpp"

namespace arcpatch::api {

// Each mode's events as the caller is told them, and its progress counted.

// An apply: each entry's verdict, in the command line's words, then its run.
class apply_events : public run_events<patch_file::apply_observer> {
 public:
  using run_events::run_events;

  void entry_checked(const patch_file::patch_entry& entry, patch_file::entry_verdict verdict,
                     std::int64_t held) override;
  void identity_differs(const patch_file::patch_header& made_for, std::int32_t entry_count,
                        std::uint64_t fingerprint) override;
  void nothing_to_apply() override;
};

// A revert: its refusals and the records it restores as verdicts, then its run.
class revert_events : public run_events<patch_file::revert_observer> {
 public:
  using run_events::run_events;

  void entry_refused(const patch_file::patch_entry& entry, const std::string& why,
                     patch_file::revert_refusal kind) override;
  void tail_cut(std::int64_t length, std::int64_t cut_to) override;
  void left_unreferenced(std::int64_t bytes, std::size_t entries) override;
  void record_restored(const patch_file::patch_entry& entry) override;
};

class extract_events : public extract_observer {
 public:
  explicit extract_events(call_events& call) : call_(call) {}

  void archive_opened(const archive_files& files) override { call_.archive_opened(files); }
  void extraction_started(std::size_t entries, std::int64_t bytes) override;
  void file_exists(std::int32_t index, const platform::file_identity& file,
                   const std::string& name) override {
    call_.file_exists(index, file, name);
  }
  void extracting(const entry_extraction& entry) override;
  void bytes_copied(std::int64_t count) override;
  void extracted(const entry_extraction& entry) override;
  void before_commit() override;

 private:
  call_events& call_;
};

class undo_events : public undo_observer {
 public:
  explicit undo_events(call_events& call, bool dry_run) : call_(call), dry_run_(dry_run) {}

  void archive_opened(const archive_files& files) override { call_.archive_opened(files); }
  void recovering() override;
  void recovered(recovery_outcome outcome) override;
  void undo_planned(const undo_plan& plan) override;

 private:
  call_events& call_;
  bool dry_run_;
};

// A compaction: its plan, each entry that moves, and the bytes as they move.
class compact_events : public compact_observer {
 public:
  compact_events(call_events& call, bool dry_run, bool to_output)
      : call_(call), dry_run_(dry_run), to_output_(to_output) {}

  void archive_opened(const archive_files& files) override;
  void recovering() override;
  void recovered(recovery_outcome outcome) override;
  void compaction_planned(const compaction_plan& plan) override;
  void bytes_moved(std::int64_t bytes) override { call_.progress().bytes_done(bytes); }
  void compaction_finishing() override;

 private:
  call_events& call_;
  bool dry_run_;
  bool to_output_;
};

// The making of a patch, which replaces whatever lies under the patch's name (with force): a
// handle kept out must not be that file either.
class make_events : public patch_file::make_observer {
 public:
  make_events(call_events& call, std::filesystem::path patch)
      : call_(call), patch_(std::move(patch)) {}

  void archive_opened(const archive_files& files) override;
  void making_started(std::size_t replacements) override;
  void left_out(const replacement& source) override;
  void added(const replacement& source, bool in_place) override;
  void release_recorded(const std::vector<patch_file::release_fields>& releases,
                        const patch_file::release_fields& release) override;
  void before_commit(const patch_file::made_patch& patch) override;

 private:
  call_events& call_;
  std::filesystem::path patch_;
};

// A listing's guard: the archive's opening, as for every mode.
class listing_events : public output_guard {
 public:
  explicit listing_events(call_events& call) : call_(call) {}

  void archive_opened(const archive_files& files) override { call_.archive_opened(files); }

 private:
  call_events& call_;
};

// A listing, told once it is read: the whole of it, then each entry.
void tell_listing(const call_events& call, const archive_listing& listing);
void tell_patch_listing(const call_events& call, const patch_file::patch_summary& patch);

}  // namespace arcpatch::api
