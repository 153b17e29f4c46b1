#pragma once

#include <cstdint>

namespace arcpatch {

// A stretch of the archive's bytes.
struct byte_range {
  std::int64_t offset = 0;
  std::int64_t length = 0;

  friend bool operator==(const byte_range&, const byte_range&) = default;
};

}  // namespace arcpatch
