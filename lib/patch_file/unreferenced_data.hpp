#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/entry_table.hpp"

namespace arcpatch::patch_file {

struct unreferenced_data {
  std::int64_t bytes = 0;
  std::size_t entries = 0;  // of those in `moved` whose data has a byte among them
};

// The bytes that the records of the entries `moved` point to in `before` and that no record
// points to in `after`: the data that a change of the table from one to the other leaves behind,
// each byte counted once however many of those records share it. Records outside the data area
// of the archive's `length` bytes point to no data.
unreferenced_data data_left_unreferenced(const entry_table& before, const entry_table& after,
                                         std::int64_t length,
                                         const std::vector<std::int32_t>& moved);

}  // namespace arcpatch::patch_file
