#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace arcpatch {

// What the name of an archive's journal ends with.
inline constexpr const char* JOURNAL_SUFFIX = ".arcpatch-journal";

// Where the journal of the archive named `archive_path` lies: beside the archive's name as given
// where that is the archive itself, else beside the real path that a link leads to, so that
// every name of the archive through links finds the same one.
std::filesystem::path journal_path_for(const std::filesystem::path& archive_path);

// The path that the files the tool keeps beside an archive are named after and lie beside, as
// for its journal: the archive's name as given where that is the archive itself, else the real
// path that a link leads to, on the archive's own file system.
std::filesystem::path companion_anchor(const std::filesystem::path& archive_path);

// The folder of a path that companion_anchor gave, or of a file beside it: "." where it has none.
std::filesystem::path anchor_folder(const std::filesystem::path& anchor);

// The journal's name for an archive named `archive_name`, in a folder whose names may be
// `longest` units long: the name with the suffix where that fits, else as much of the name as
// leaves room for a digest of the whole name, then the suffix.
std::filesystem::path journal_name_for(const std::filesystem::path& archive_name,
                                       std::size_t longest);

// The same scheme for any name made of `before`, the archive's name and `after`, all of it at
// most `longest` units long.
std::filesystem::path companion_name_for(const std::filesystem::path& archive_name,
                                         const std::string& before, const std::string& after,
                                         std::size_t longest);
// Where a file named the archive's name and `suffix` lies: beside the archive as its journal does.
std::filesystem::path companion_path_for(const std::filesystem::path& archive_path,
                                         const std::string& suffix);

}  // namespace arcpatch
