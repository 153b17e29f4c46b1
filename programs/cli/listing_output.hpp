#pragma once

#include <string>

#include "inspect/archive_listing.hpp"

namespace arcpatch {

// The listing as lines aligned in columns: a header, one line per entry, a summary.
std::string listing_text(const archive_listing& listing);

}  // namespace arcpatch
