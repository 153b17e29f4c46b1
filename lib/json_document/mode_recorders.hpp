#pragma once

#include <cstddef>
#include <cstdint>

#include "compact/compact_archive.hpp"
#include "extract/extract_observer.hpp"
#include "journal/undo_run.hpp"
#include "json_document/document.hpp"
#include "patch_file/patch_maker.hpp"

namespace arcpatch::json {

// Each is told of its mode beside the report that shows it, passes every event on to that
// report, and records what the document says of the mode.

// An extraction: each file written (or, on a dry run, that would be) under "files".
class extract_recorder : public extract_observer {
 public:
  extract_recorder(extract_observer& shown, document& recorded)
      : shown_(shown), document_(recorded) {}

  void archive_opened(const archive_files& files) override { shown_.archive_opened(files); }
  void extraction_started(std::size_t entries, std::int64_t bytes) override {
    shown_.extraction_started(entries, bytes);
  }
  void file_exists(std::int32_t index, const platform::file_identity& file,
                   const std::string& name) override {
    shown_.file_exists(index, file, name);
  }
  void extracting(const entry_extraction& entry) override { shown_.extracting(entry); }
  void bytes_copied(std::int64_t count) override { shown_.bytes_copied(count); }
  void extracted(const entry_extraction& entry) override;
  void before_commit() override { shown_.before_commit(); }

 private:
  extract_observer& shown_;
  document& document_;
};

// An undo: what it puts back, under "undo".
class undo_recorder : public undo_observer {
 public:
  undo_recorder(undo_observer& shown, document& recorded) : shown_(shown), document_(recorded) {}

  void recovering() override { shown_.recovering(); }
  void archive_opened(const archive_files& files) override { shown_.archive_opened(files); }
  void recovered(recovery_outcome outcome) override {
    document_.recovered(outcome);
    shown_.recovered(outcome);
  }
  void undo_planned(const undo_plan& plan) override;

 private:
  undo_observer& shown_;
  document& document_;
};

// A compaction: what it gives back and each entry that moves, under "compaction".
class compact_recorder : public compact_observer {
 public:
  compact_recorder(compact_observer& shown, document& recorded)
      : shown_(shown), document_(recorded) {}

  void recovering() override { shown_.recovering(); }
  void archive_opened(const archive_files& files) override { shown_.archive_opened(files); }
  void recovered(recovery_outcome outcome) override {
    document_.recovered(outcome);
    shown_.recovered(outcome);
  }
  void compaction_planned(const compaction_plan& plan) override;
  void bytes_moved(std::int64_t bytes) override { shown_.bytes_moved(bytes); }
  void compaction_finishing() override { shown_.compaction_finishing(); }

 private:
  compact_observer& shown_;
  document& document_;
};

// The making of a patch: each replacement added or left out, and the patch once written.
class make_recorder : public patch_file::make_observer {
 public:
  make_recorder(patch_file::make_observer& shown, document& recorded)
      : shown_(shown), document_(recorded) {}

  void archive_opened(const archive_files& files) override { shown_.archive_opened(files); }
  void making_started(std::size_t replacements) override { shown_.making_started(replacements); }
  void left_out(const replacement& source) override;
  void added(const replacement& source, bool in_place) override;
  void release_recorded(const std::vector<patch_file::release_fields>& releases,
                        const patch_file::release_fields& release) override;
  void before_commit(const patch_file::made_patch& patch) override;

 private:
  patch_file::make_observer& shown_;
  document& document_;
};

}  // namespace arcpatch::json
