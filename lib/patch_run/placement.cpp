#include "patch_run/placement.hpp"

#include "common/checked_math.hpp"

namespace arcpatch {

std::optional<append_plan> plan_append(std::int64_t end, std::int64_t size) {
  auto data_offset = checked_align_up(end, BLOCK_ALIGNMENT);
  if (!data_offset) return std::nullopt;
  auto data_end = checked_add(*data_offset, size);
  if (!data_end) return std::nullopt;
  auto new_end = checked_align_up(*data_end, BLOCK_ALIGNMENT);
  if (!new_end || *new_end >= POSITION_LIMIT) return std::nullopt;
  return append_plan{end, *data_offset, size, *new_end};
}

std::string past_offset_limit(std::int64_t size, std::int64_t end) {
  return "appending its " + std::to_string(size) + " bytes to the archive's " +
         std::to_string(end) + " bytes would reach " + std::to_string(POSITION_LIMIT) +
         ", past the 32-bit entry offsets";
}

std::optional<std::string> movie_misfit(std::int32_t index, const entry_record& loaded,
                                        std::int64_t size, std::int64_t data_area_start,
                                        std::int64_t original_length) {
  std::string entry = "entry " + std::to_string(index);
  std::string movie = "movie data of " + std::to_string(size) + " bytes";
  if (loaded.size() < 0) {
    return movie + " cannot go into " + entry + ": its record holds a negative size, " +
           std::to_string(loaded.size());
  }
  if (size > loaded.size()) {
    return movie + " is longer than the " + std::to_string(loaded.size()) + " bytes of " + entry;
  }
  if (loaded.offset() < data_area_start) {
    return movie + " cannot go at " + entry + "'s offset " + std::to_string(loaded.offset()) +
           ", before the data area that starts at " + std::to_string(data_area_start);
  }
  auto data_end = checked_add(loaded.offset(), size);
  if (!data_end || *data_end > original_length) {
    return movie + " at " + entry + "'s offset " + std::to_string(loaded.offset()) +
           " would run past the archive's end at " + std::to_string(original_length);
  }
  return std::nullopt;
}

}  // namespace arcpatch
