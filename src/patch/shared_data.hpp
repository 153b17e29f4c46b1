#pragma once

#include <cstdint>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch/replacements.hpp"

namespace arcpatch {

// Indexed by entry: whether its data shares a byte with that of another entry that has a
// replacement, as a run with --skip-unchanged works it out. Such an entry's data could change
// under it when the other one is a movie written over it, so the run places it even when its
// replacement holds its data already, and so does a patch.
std::vector<bool> entries_sharing_data(const entry_table& table, std::int64_t archive_length,
                                       const std::vector<replacement>& replacements);

}  // namespace arcpatch
