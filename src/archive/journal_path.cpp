#include "archive/journal_path.hpp"

#include "platform/file.hpp"

namespace arcpatch {

std::filesystem::path journal_path_for(const std::filesystem::path& archive_path) {
  std::filesystem::path real = platform::real_path(archive_path);
  std::filesystem::path folder = archive_path.parent_path();
  std::filesystem::path beside = archive_path;
  if (platform::real_path(folder.empty() ? "." : folder) / archive_path.filename() != real) {
    beside = real;
  }
  beside += JOURNAL_SUFFIX;
  return beside;
}

}  // namespace arcpatch
