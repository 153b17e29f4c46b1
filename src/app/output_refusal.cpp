#include "app/output_refusal.hpp"

#include <optional>
#include <vector>

#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

// A file that no stream may write into, and what the refusal calls it.
struct kept_file {
  platform::file_identity identity;
  const char* what;
};

// Which of the files the stream writes into, as the refusal names it; null for none.
const char* kept_file_of(platform::standard_stream stream, const std::vector<kept_file>& files) {
  std::optional<platform::file_identity> file = platform::standard_stream_file(stream);
  if (!file) return nullptr;
  for (const kept_file& kept : files) {
    if (file->same_file(kept.identity)) return kept.what;
  }
  return nullptr;
}

// Such a stream goes to the null device for the rest of the process, so that not even the
// message refusing the mode lands there; when it is standard error, that message is lost and
// only the exit status tells.
void refuse_output_into_files(const std::string& name, const std::vector<kept_file>& files) {
  const char* output = kept_file_of(platform::standard_stream::output, files);
  const char* error = kept_file_of(platform::standard_stream::error, files);
  if (output != nullptr) platform::discard_standard_stream(platform::standard_stream::output);
  if (error != nullptr) platform::discard_standard_stream(platform::standard_stream::error);
  if (output != nullptr) throw failure(name, std::string("standard output is ") + output);
  if (error != nullptr) throw failure(name, std::string("standard error is ") + error);
}

// The file that the name leads to through its links, as an open finds it; none when there is
// nothing there to look at.
std::optional<platform::file_identity> identity_of_target(const std::filesystem::path& path) {
  try {
    return platform::identity_at(platform::real_path(path));
  } catch (const failure&) {
    return std::nullopt;
  }
}

}  // namespace

// A shell redirection can send either stream into the archive (`>>game.arc`, `2<>game.arc`),
// where the report would be written over the entry count or after the last byte, or into its
// journal, whose header it would overwrite while a run relies on it.
void refuse_output_into(const std::string& archive_name, const archive_files& files) {
  std::vector<kept_file> kept{{files.archive, "the archive itself"}};
  if (files.journal) kept.push_back({*files.journal, "the archive's journal"});
  refuse_output_into_files(archive_name, kept);
}

void refuse_output_into_named(const std::string& archive_name,
                              const std::filesystem::path& archive) {
  std::optional<platform::file_identity> target = identity_of_target(archive);
  if (!target) return;
  std::optional<platform::file_identity> journal;
  try {
    journal = platform::identity_at(journal_path_for(archive));
  } catch (const failure&) {
    return;
  }
  refuse_output_into(archive_name, {*target, journal});
}

void refuse_output_into_extracted_file(const std::string& name,
                                       const platform::file_identity& file) {
  refuse_output_into_files(name, {{file, "this file"}});
}

// A patch file that others were given gets the document or the progress lines after its digest,
// or in place of its first bytes, and no longer reads as a patch, even where the run succeeds.
void refuse_output_into_patch(const std::string& patch_name, const std::filesystem::path& patch) {
  std::optional<platform::file_identity> target = identity_of_target(patch);
  if (target) refuse_output_into_files(patch_name, {{*target, "the patch file"}});
}

}  // namespace arcpatch
