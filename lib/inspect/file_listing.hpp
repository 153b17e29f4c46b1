#pragma once

#include <filesystem>
#include <variant>

#include "archive/archive_file.hpp"
#include "inspect/archive_listing.hpp"
#include "patch_file/patch_reader.hpp"

namespace arcpatch {

// What a listing found at a path: an archive's table, or a patch file's summary.
using file_listing = std::variant<archive_listing, patch_file::patch_summary>;

// Lists what lies at `path`, an archive or a patch file, told apart by the patch magic whatever
// the file's name. Refuses what `guard` refuses, an archive as list_archive does and a patch file
// that is not sound.
file_listing list_file(const std::filesystem::path& path, output_guard& guard);

}  // namespace arcpatch
