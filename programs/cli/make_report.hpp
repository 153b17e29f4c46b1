#pragma once

#include <string>
#include <utility>

#include "cli/progress_line.hpp"
#include "patch_file/patch_maker.hpp"

namespace arcpatch {

// Prints the lines of making a patch on standard output: one for each replacement that goes into
// it, a second for a movie, one for the patch once it is written, and, when asked, one for each
// replacement left out.
class make_report : public patch_file::make_observer {
 public:
  // `archive_name` is how messages name the archive.
  make_report(bool show_left_out, std::string archive_name, progress_line& progress)
      : show_left_out_(show_left_out),
        archive_name_(std::move(archive_name)),
        progress_(progress) {}

  void archive_opened(const archive_files& files) override;
  void making_started(std::size_t replacements) override;
  void left_out(const replacement& source) override;
  void added(const replacement& source, bool in_place) override;
  void before_commit(const patch_file::made_patch& patch) override;

 private:
  bool show_left_out_;
  std::string archive_name_;
  progress_line& progress_;
};

}  // namespace arcpatch
