#pragma once

#include <filesystem>

#include "patch/run_observer.hpp"

namespace arcpatch {

struct run_settings {
  std::filesystem::path archive;
  std::filesystem::path replacement_directory;  // empty: the working directory
  bool dry_run = false;                         // every check and every read, but no write
};

// Puts every replacement found for the archive's entries into the archive, or none. On failure
// it throws arcpatch::failure after undoing what it can: the archive is then byte for byte what
// it was, unless the failure's state says that bytes inside the original archive may differ.
void patch_archive(const run_settings& settings, run_observer& observer);

}  // namespace arcpatch
