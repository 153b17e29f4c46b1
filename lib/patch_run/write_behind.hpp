#pragma once

#include <cstdint>
#include <optional>

namespace arcpatch {

// Chooses when data just written may be sent on to the disk, ahead of the flush that has to wait
// for it: then the disk works while the next replacements are still being copied, instead of
// after the last one. It hands out data up to a multiple of STEP, each byte once, so that the
// small writes of many replacements cost one request per step, and a later write that goes on
// where the last one stopped lands past it, on pages that are not being written out.
class write_behind {
 public:
  static constexpr std::int64_t STEP = std::int64_t{8} << 20;

  struct range {
    std::int64_t offset = 0;
    std::int64_t length = 0;

    friend bool operator==(const range&, const range&) = default;
  };

  // Takes note that `length` bytes were written at `offset`; gives what may now go to the disk.
  std::optional<range> wrote(std::int64_t offset, std::int64_t length);

 private:
  std::int64_t begin_ = 0;  // the first byte written and not yet handed out
  std::int64_t end_ = 0;    // where the last write stopped
};

}  // namespace arcpatch
