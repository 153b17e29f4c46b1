#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_file.hpp"

namespace arcpatch {

// A file that no standard stream may write into: the name the refusal gives it, and what the
// refusal says it is.
struct kept_file {
  platform::file_identity identity;
  std::string name;
  const char* what;
};

// Refuses the mode, before anything is written, when standard output or standard error goes
// into one of `files`; such a stream goes to the null device from then on.
void refuse_output_into_kept(const std::vector<kept_file>& files);

// The same for the archive and its journal. `archive_name` is how messages name the archive.
void refuse_output_into(const std::string& archive_name, const archive_files& files);

// The files that `archive`, and the name of its journal, lead to now, for what is written before
// the archive is opened: the first progress line. The mode's own check when it opens the archive
// still decides; a name that leads nowhere gives none.
std::vector<kept_file> archive_files_named(const std::string& archive_name,
                                           const std::filesystem::path& archive);

// The refusal of the files that archive_files_named gives.
void refuse_output_into_named(const std::string& archive_name,
                              const std::filesystem::path& archive);

// The same for a file that an extraction would replace, or that its refusal leaves where it is:
// `>>00001.raw` would put the lines or the document into the file a person edited.
void refuse_output_into_extracted_file(const std::string& name,
                                       const platform::file_identity& file);

// The file that `path` leads to through its links, as an open finds it; none when there is
// nothing there to look at.
std::optional<platform::file_identity> identity_of_target(const std::filesystem::path& path);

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
