#include "patch_run/replacements.hpp"

#include <algorithm>

#include "archive/replacement_name.hpp"
#include "platform/file.hpp"

namespace arcpatch {

std::vector<replacement> find_replacements(const std::filesystem::path& directory,
                                           std::int32_t entry_count, const std::string& source) {
  // Listed even for an empty table, so that a directory that cannot be read is refused whatever
  // the archive holds.
  std::vector<std::string> names = platform::list_directory(directory.empty() ? "." : directory);
  auto replaces_an_entry = [&](const std::string& name) {
    auto index = replacement_index(name);
    return index && *index < entry_count;
  };
  // Sized once: a table of many replacements is held once, not once and a half as it grows.
  std::vector<replacement> found;
  found.reserve(
      static_cast<std::size_t>(std::count_if(names.begin(), names.end(), replaces_an_entry)));
  for (const std::string& name : names) {
    if (!replaces_an_entry(name)) continue;
    auto index = replacement_index(name);
    std::filesystem::path path = directory.empty() ? std::filesystem::path(name) : directory / name;
    found.push_back(
        {*index, source.empty() ? platform::display_name(path) : source + ":" + name, path, {}});
  }
  std::sort(found.begin(), found.end(),
            [](const replacement& a, const replacement& b) { return a.index < b.index; });
  return found;
}

}  // namespace arcpatch
