#include "cli/output_refusal.hpp"

#include <optional>
#include <vector>

#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

// The file that the stream writes into, of `files`; null for none.
const kept_file* kept_file_of(platform::standard_stream stream,
                              const std::vector<kept_file>& files) {
  std::optional<platform::file_identity> file = platform::standard_stream_file(stream);
  if (!file) return nullptr;
  for (const kept_file& kept : files) {
    if (file->same_file(kept.identity)) return &kept;
  }
  return nullptr;
}

}  // namespace

// Such a stream goes to the null device for the rest of the process, so that not even the
// message refusing the mode lands there; when it is standard error, that message is lost and
// only the exit status tells. Both streams are looked at before either refusal is said, so that
// one into one file does not carry the refusal of the other into another.
void refuse_output_into_kept(const std::vector<kept_file>& files) {
  const kept_file* output = kept_file_of(platform::standard_stream::output, files);
  const kept_file* error = kept_file_of(platform::standard_stream::error, files);
  if (output != nullptr) platform::discard_standard_stream(platform::standard_stream::output);
  if (error != nullptr) platform::discard_standard_stream(platform::standard_stream::error);
  if (output != nullptr) {
    throw failure(output->name, std::string("standard output is ") + output->what);
  }
  if (error != nullptr) throw failure(error->name, std::string("standard error is ") + error->what);
}

std::optional<platform::file_identity> identity_of_target(const std::filesystem::path& path) {
  try {
    return platform::identity_at(platform::real_path(path));
  } catch (const failure&) {
    return std::nullopt;
  }
}

// A shell redirection can send either stream into the archive (`>>game.arc`, `2<>game.arc`),
// where the report would be written over the entry count or after the last byte, or into its
// journal, whose header it would overwrite while a run relies on it.
void refuse_output_into(const std::string& archive_name, const archive_files& files) {
  std::vector<kept_file> kept{{files.archive, archive_name, "the archive itself"}};
  if (files.journal) kept.push_back({*files.journal, archive_name, "the archive's journal"});
  refuse_output_into_kept(kept);
}

std::vector<kept_file> archive_files_named(const std::string& archive_name,
                                           const std::filesystem::path& archive) {
  std::optional<platform::file_identity> target = identity_of_target(archive);
  if (!target) return {};
  std::optional<platform::file_identity> journal;
  try {
    journal = platform::identity_at(journal_path_for(archive));
  } catch (const failure&) {
    return {};
  }
  std::vector<kept_file> kept{{*target, archive_name, "the archive itself"}};
  if (journal) kept.push_back({*journal, archive_name, "the archive's journal"});
  return kept;
}

void refuse_output_into_named(const std::string& archive_name,
                              const std::filesystem::path& archive) {
  refuse_output_into_kept(archive_files_named(archive_name, archive));
}

void refuse_output_into_extracted_file(const std::string& name,
                                       const platform::file_identity& file) {
  refuse_output_into_kept({{file, name, "this file"}});
}

}  // namespace arcpatch
