#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive_layout.hpp"
#include "archive/entry_record.hpp"

namespace arcpatch {

// Appended data starts on this boundary, and the archive is filled with zero bytes up to it.
inline constexpr std::int64_t BLOCK_ALIGNMENT = 256;

// Where replacement data of `size` bytes goes when appended to an archive `end` bytes long:
// zero bytes from `end` to `data_offset`, the data, zero bytes up to `new_end`.
struct append_plan {
  std::int64_t end = 0;
  std::int64_t data_offset = 0;
  std::int64_t size = 0;
  std::int64_t new_end = 0;

  std::int64_t fill_before() const { return data_offset - end; }
  std::int64_t fill_after() const { return new_end - (data_offset + size); }
};

// Empty when the archive would reach POSITION_LIMIT.
std::optional<append_plan> plan_append(std::int64_t end, std::int64_t size);

// Why data of `size` bytes cannot be appended to an archive `end` bytes long, when plan_append
// found no room.
std::string past_offset_limit(std::int64_t size, std::int64_t end);

// Movie data written over the entry's old data, at the entry's old offset.
struct in_place_plan {
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::int64_t old_size = 0;
};

// Why movie data of `size` bytes may not be written over the data of entry `index`, whose record
// `loaded` came from the archive; empty when it may. It must be no longer than the old data and
// lie wholly inside the data area of the original archive, or it would overwrite other entries,
// the table or the skip block.
std::optional<std::string> movie_misfit(std::int32_t index, const entry_record& loaded,
                                        std::int64_t size, std::int64_t data_area_start,
                                        std::int64_t original_length);

}  // namespace arcpatch
