#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

#include "cli/progress_line.hpp"

namespace arcpatch {

// Prints an extraction's lines on standard output: one for each file written and, when asked,
// where its data lies in the archive.
class extract_report {
 public:
  // `archive_name` is how messages name the archive.
  extract_report(bool show_source, progress_line& progress, std::string archive_name)
      : show_source_(show_source), progress_(progress), archive_name_(std::move(archive_name)) {}

  void told(const arcpatch_event& event);

 private:
  void extracting(const arcpatch_event& entry);
  // A script that reads the lines must not find files whose report it never saw: output that
  // failed stops the extraction while its files can still be taken away.
  void before_commit();
  void print(const std::string& line);

  bool show_source_;
  progress_line& progress_;
  std::string archive_name_;
};

}  // namespace arcpatch
