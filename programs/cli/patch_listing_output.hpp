#pragma once

#include <string>

#include "patch_file/patch_reader.hpp"

namespace arcpatch {

// A patch's listing as lines: what it was made for and by, its description, a line per entry
// (index, old size → new size, in place or appended, coded size) and a summary.
std::string patch_listing_text(const patch_file::patch_summary& patch);

}  // namespace arcpatch
