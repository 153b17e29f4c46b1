#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace arcpatch {

struct replacement {
  std::int32_t index = 0;
  std::string name;  // as the user sees it: the file name, under its directory if one was given
  std::filesystem::path path;
};

// The replacement files in `directory` (the working directory when empty) for the entries below
// `entry_count`, in index order. The directory is listed once, so a large table costs no open
// attempt per entry. With `source`, messages name each one as "SOURCE:00042.raw" in place of
// its path: for a folder that the user never named.
std::vector<replacement> find_replacements(const std::filesystem::path& directory,
                                           std::int32_t entry_count,
                                           const std::string& source = "");

}  // namespace arcpatch
