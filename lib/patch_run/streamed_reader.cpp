#include "patch_run/streamed_reader.hpp"

#include <algorithm>

#include "common/failure.hpp"

namespace arcpatch {

void streamed_reader::read_at(std::int64_t offset, std::span<std::byte> into) {
  if (into.empty()) return;
  if (!stream_ || offset < at_) {
    stream_ = data_->open();
    at_ = 0;
  }
  // Passed over through `into` itself, up to `offset`, then `into` is filled.
  std::int64_t end = offset + static_cast<std::int64_t>(into.size());
  while (at_ < end) {
    std::int64_t before = at_ < offset ? offset - at_ : 0;
    std::span<std::byte> piece = before > 0
                                     ? into.first(static_cast<std::size_t>(std::min<std::int64_t>(
                                           before, static_cast<std::int64_t>(into.size()))))
                                     : into.subspan(static_cast<std::size_t>(at_ - offset));
    std::size_t got = stream_->read(piece);
    if (got == 0) {
      throw failure(name_,
                    "ended at " + std::to_string(at_) + " bytes, before " + std::to_string(end));
    }
    at_ += static_cast<std::int64_t>(got);
  }
}

}  // namespace arcpatch
