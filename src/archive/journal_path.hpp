#pragma once

#include <filesystem>

namespace arcpatch {

// What the name of an archive's journal ends with.
inline constexpr const char* JOURNAL_SUFFIX = ".arcpatch-journal";

// Where the journal of the archive named `archive_path` lies: beside the archive's name as given
// where that is the archive itself, else beside the real path that a link leads to, so that
// every name of the archive through links finds the same one.
std::filesystem::path journal_path_for(const std::filesystem::path& archive_path);

}  // namespace arcpatch
