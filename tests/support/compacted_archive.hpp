#pragma once

#include "support/temp_dir.hpp"

namespace arcpatch::testing {

// An archive compacted as the manual says: every record's data, runs of shared or overlapping
// data as one, moved toward the start of the data area in order, each keeping its alignment (an
// offset that is a multiple of 2^k, k up to 11, stays on one), and the archive cut after the last.
bytes compacted_as_documented(const bytes& archive);

}  // namespace arcpatch::testing
