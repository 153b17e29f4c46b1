#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/archive_model.hpp"

namespace arcpatch::testing {

using file_set = std::map<std::string, bytes>;

// The files an extraction of these entries (all of them when `indexes` is empty) must write:
// each entry's bytes as its record in `archive` points to them, under its replacement name.
file_set expected_extraction(const bytes& archive, const std::vector<std::int32_t>& indexes = {});

// Every file in `directory` with its bytes, hidden ones included; a subdirectory appears with a
// trailing slash and no bytes.
file_set directory_contents(const std::filesystem::path& directory);

// The names in `directory` that extractions keep while they run and that killed ones leave,
// their lock files and temporary files, sorted. Names only: a live run's lock file cannot be read
// on Windows.
std::vector<std::string> run_files_in(const std::filesystem::path& directory);

// The same files by entry index, as a patch run takes them back.
std::map<std::int32_t, bytes> by_index(const file_set& files);

}  // namespace arcpatch::testing
