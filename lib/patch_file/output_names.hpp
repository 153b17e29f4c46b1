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

// The path's folder with every link resolved, and its name: two paths of one place compare
// equal, whether or not a file lies there. Empty when the folder cannot be resolved; then the
// file cannot be written there either, and its writing says why.
std::filesystem::path resolved_place(const std::filesystem::path& path);

}  // namespace arcpatch::patch_file
