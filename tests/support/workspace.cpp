/*
 * Puts an archive and an edits folder on disk for a test, and lists what lies beside the archive
 * afterwards.
 */
#include "support/workspace.hpp"

#include "support/archive_model.hpp"

namespace arcpatch::testing {

workspace::workspace(const bytes& content) : original(content) {
  write_file(archive, content);
  std::filesystem::create_directory(edits);
}

workspace::workspace(const bytes& content, const std::map<std::int32_t, bytes>& replacements)
    : workspace(content) {
  // The delegated constructor has already created edits, which add needs to write into.
  for (const auto& [index, data] : replacements) add(raw_name(index), data);
}

void workspace::add(const std::string& name, const bytes& content) const {
  write_file(edits / name, content);
}

std::set<std::string> workspace::files() const {
  std::set<std::string> names;
  // Not recursive: edits counts as one name, and the files inside it are left out.
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
    names.insert(item.path().filename().string());
  }
  return names;
}

}  // namespace arcpatch::testing
