#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "support/temp_dir.hpp"

// The archive that the patch file fuzzer decodes against, and the edits that the seed patches
// of its corpus (tests/fuzz/patch_file_corpus) are made from.
namespace arcpatch::testing {

// Eight entries: short texts, one of 1.5 MiB, a movie slot and an empty one.
bytes seed_archive();

// Another release of the seed archive: its entry table and skip block, with a few other bytes in
// entry 1 (a text) and in entry 3 (the large one), for the seed patch made for two releases.
bytes seed_release();

// Edit sets, each the replacements of one seed patch by entry index.
std::vector<std::map<std::int32_t, bytes>> seed_edits();

}  // namespace arcpatch::testing
