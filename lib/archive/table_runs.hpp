#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/byte_range.hpp"
#include "archive/entry_table.hpp"

namespace arcpatch {

// Changed records closer than this are journaled and written as one range with the unchanged
// ones between them: fewer, larger writes, at the cost of a few bytes the journal need not keep.
inline constexpr std::int32_t RECORD_GAP = 64;

// The stretches of the archive's table whose records in `changed` differ from those in `loaded`,
// two tables of one layout, in order and as few as the gaps between them allow.
std::vector<byte_range> changed_table_runs(const entry_table& loaded, const entry_table& changed);

// The bytes that `table` holds for `run`, a stretch of its records.
std::span<const std::byte> table_run_bytes(const entry_table& table, const byte_range& run);

}  // namespace arcpatch
