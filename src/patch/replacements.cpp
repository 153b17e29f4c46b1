#include "patch/replacements.hpp"

#include <algorithm>

#include "archive/replacement_name.hpp"
#include "platform/file.hpp"

namespace arcpatch {

std::vector<replacement> find_replacements(const std::filesystem::path& directory,
                                           std::int32_t entry_count, const std::string& source) {
  // Listed even for an empty table, so that a directory that cannot be read is refused whatever
  // the archive holds.
  std::vector<replacement> found;
  for (const std::string& name : platform::list_directory(directory.empty() ? "." : directory)) {
    auto index = replacement_index(name);
    if (!index || *index >= entry_count) continue;
    std::filesystem::path path = directory.empty() ? std::filesystem::path(name) : directory / name;
    found.push_back(
        {*index, source.empty() ? platform::display_name(path) : source + ":" + name, path, {}});
  }
  std::sort(found.begin(), found.end(),
            [](const replacement& a, const replacement& b) { return a.index < b.index; });
  return found;
}

}  // namespace arcpatch
