#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace arcpatch::testing {

// An archive, game.arc, in a fresh folder beside an empty folder, edits: for the replacement
// files of a run or a patch, or for the files an extraction writes.
struct workspace {
  temp_dir dir;
  std::filesystem::path archive = dir / "game.arc";
  std::filesystem::path edits = dir / "edits";
  bytes original;  // what the archive held when the workspace was made

  explicit workspace(const bytes& content);
  // With a replacement file in edits, named as the tool looks for it, for each of `replacements`.
  workspace(const bytes& content, const std::map<std::int32_t, bytes>& replacements);

  // Writes a file into edits.
  void add(const std::string& name, const bytes& content) const;
  // The names of the files in the folder of the archive.
  std::set<std::string> files() const;
};

}  // namespace arcpatch::testing
