#include "patch_run/write_behind.hpp"

namespace arcpatch {

std::optional<write_behind::range> write_behind::wrote(std::int64_t offset, std::int64_t length) {
  // A write elsewhere starts a new stretch; what was left of the old one waits for the flush.
  if (offset != end_) begin_ = offset;
  end_ = offset + length;
  std::int64_t ready = end_ / STEP * STEP;
  if (ready <= begin_) return std::nullopt;
  range handed{begin_, ready - begin_};
  begin_ = ready;
  return handed;
}

}  // namespace arcpatch
