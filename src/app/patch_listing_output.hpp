#pragma once

#include <string>

#include "package/patch_reader.hpp"

namespace arcpatch {

// A patch's listing as lines: what it was made for and by, its description, a line per entry
// (index, old size → new size, in place or appended, coded size) and a summary.
std::string patch_listing_text(const package::patch_summary& patch);

}  // namespace arcpatch
