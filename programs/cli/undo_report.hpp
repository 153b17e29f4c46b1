#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

namespace arcpatch {

// Prints what an undo does, or on a dry run what it would do, on standard output.
class undo_report {
 public:
  undo_report(std::string archive_name, bool dry_run)
      : archive_name_(std::move(archive_name)), dry_run_(dry_run) {}

  // The plan's line is out before the archive changes: a script never gets an undone archive
  // whose report it did not see.
  void told(const arcpatch_event& event) const;

 private:
  void planned(const arcpatch_event& plan) const;

  std::string archive_name_;
  bool dry_run_;
};

}  // namespace arcpatch
