#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "archive/archive_file.hpp"

namespace arcpatch {

// Refuses the mode, before anything is written, when standard output or standard error goes
// into the archive or its journal; such a stream goes to the null device from then on.
// `archive_name` is how messages name the archive.
void refuse_output_into(const std::string& archive_name, const archive_files& files);

// The same for the files that `archive`, and the name of its journal, lead to now, for what is
// written before the archive is opened: the first progress line. The mode's own check when it
// opens the archive still decides; a name that leads nowhere is left to it.
void refuse_output_into_named(const std::string& archive_name,
                              const std::filesystem::path& archive);

// The same for a file that an extraction would replace, or that its refusal leaves where it is:
// `>>00001.raw` would put the lines or the document into the file a person edited.
void refuse_output_into_extracted_file(const std::string& name,
                                       const platform::file_identity& file);

// The same for the patch file that --apply and --revert read, named `patch`, before anything is
// written.
void refuse_output_into_patch(const std::string& patch_name, const std::filesystem::path& patch);

// The guard of a mode that has no other observer of the archive.
class output_refusal : public output_guard {
 public:
  explicit output_refusal(std::string archive_name) : archive_name_(std::move(archive_name)) {}

  void archive_opened(const archive_files& files) override {
    refuse_output_into(archive_name_, files);
  }

 private:
  std::string archive_name_;
};

}  // namespace arcpatch
