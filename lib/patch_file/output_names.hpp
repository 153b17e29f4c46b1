#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// How the files that the tool makes for others (patches, manifests) name the archive they were
// made from, and where they go.
namespace arcpatch::patch_file {

// The archive's file name for a header, at most `max_bytes`, as printable UTF-8: a name that is
// not (POSIX names are any bytes) has its other bytes shown as '?'.
std::string header_name(const std::filesystem::path& archive, std::size_t max_bytes);

// Whether a file written at `output` would lie where the archive's journal goes, whatever names
// lead there: the next run on the archive would take it for its journal. Not when the output's
// folder cannot be resolved: then the file cannot be written there either, and its writing says
// why.
bool is_journal_place(const std::filesystem::path& output, const std::filesystem::path& journal);

}  // namespace arcpatch::patch_file
