#pragma once

#include <cstdint>
#include <string>

#include "patch/placement.hpp"

namespace arcpatch {

// Movie data written over the entry's old data, at the entry's old offset.
struct in_place_plan {
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::int64_t old_size = 0;
};

// What a run tells its caller as it goes, in entry order.
class run_observer {
 public:
  virtual ~run_observer() = default;
  // A replacement file was opened and will be placed.
  virtual void replacement_opened(std::int32_t index, const std::string& name) = 0;
  // The replacement is movie data; it is written in place once every append has landed.
  virtual void movie_entry(std::int32_t index, const in_place_plan& plan) = 0;
  // The replacement's data now lies at the archive's end.
  virtual void appended(std::int32_t index, const append_plan& plan) = 0;
};

}  // namespace arcpatch
