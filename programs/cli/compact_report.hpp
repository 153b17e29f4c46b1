#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

namespace arcpatch {

// Prints what a compaction does, or on a dry run what it would do, on standard output: the bytes
// it gives back and the entries it moves, and with `show_entries` where each one goes.
class compact_report {
 public:
  compact_report(bool show_entries, bool dry_run, bool to_output, std::string archive_name)
      : show_entries_(show_entries),
        dry_run_(dry_run),
        to_output_(to_output),
        archive_name_(std::move(archive_name)) {}

  // The plan's lines are out before the archive changes: a script never gets a compacted
  // archive whose report it did not see.
  void told(const arcpatch_event& event);

 private:
  void planned(const arcpatch_event& plan);
  void moved(const arcpatch_event& entry);

  bool show_entries_;
  bool dry_run_;
  bool to_output_;
  std::string archive_name_;
  std::string entry_lines_;  // printed after the plan's line, which comes after them
};

}  // namespace arcpatch
