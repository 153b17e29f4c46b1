#pragma once

#include <string>
#include <utility>

#include "cli/progress_line.hpp"
#include "extract/extract_observer.hpp"

namespace arcpatch {

// Prints an extraction's lines on standard output: one for each file written and, when asked,
// where its data lies in the archive.
class extract_report : public extract_observer {
 public:
  // `archive_name` is how messages name the archive.
  extract_report(bool show_source, progress_line& progress, std::string archive_name)
      : show_source_(show_source), progress_(progress), archive_name_(std::move(archive_name)) {}

  void archive_opened(const archive_files& files) override;
  void extraction_started(std::size_t entries, std::int64_t bytes) override;
  void file_exists(std::int32_t index, const platform::file_identity& file,
                   const std::string& name) override;
  void extracting(const entry_extraction& entry) override;
  void bytes_copied(std::int64_t count) override;
  void extracted(const entry_extraction& entry) override;
  void before_commit() override;

 private:
  void print(const std::string& line);

  bool show_source_;
  progress_line& progress_;
  std::string archive_name_;
};

}  // namespace arcpatch
