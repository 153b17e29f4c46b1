#include "app/output_refusal.hpp"

#include <optional>

#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

// Which of the archive's files the stream writes into, as the refusal names it; null for none.
const char* file_of_the_archive(platform::standard_stream stream, const archive_files& files) {
  std::optional<platform::file_identity> file = platform::standard_stream_file(stream);
  if (!file) return nullptr;
  if (file->same_file(files.archive)) return "the archive itself";
  if (files.journal && file->same_file(*files.journal)) return "the archive's journal";
  return nullptr;
}

}  // namespace

// A shell redirection can send either stream into the archive (`>>game.arc`, `2<>game.arc`),
// where the report would be written over the entry count or after the last byte, or into its
// journal, whose header it would overwrite while a run relies on it. Such a stream goes to the
// null device for the rest of the process, so that not even the message refusing the mode lands
// there; when it is standard error, that message is lost and only the exit status tells.
void refuse_output_into(const std::string& archive_name, const archive_files& files) {
  const char* output = file_of_the_archive(platform::standard_stream::output, files);
  const char* error = file_of_the_archive(platform::standard_stream::error, files);
  if (output != nullptr) platform::discard_standard_stream(platform::standard_stream::output);
  if (error != nullptr) platform::discard_standard_stream(platform::standard_stream::error);
  if (output != nullptr) throw failure(archive_name, std::string("standard output is ") + output);
  if (error != nullptr) throw failure(archive_name, std::string("standard error is ") + error);
}

void refuse_output_into_named(const std::string& archive_name,
                              const std::filesystem::path& archive) {
  std::optional<archive_files> files;
  try {
    std::optional<platform::file_identity> target =
        platform::identity_at(platform::real_path(archive));
    if (target) files = archive_files{*target, platform::identity_at(journal_path_for(archive))};
  } catch (const failure&) {
    return;
  }
  if (files) refuse_output_into(archive_name, *files);
}

}  // namespace arcpatch
