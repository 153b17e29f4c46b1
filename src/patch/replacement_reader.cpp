#include "patch/replacement_reader.hpp"

#include <algorithm>
#include <string>

#include "archive/archive_layout.hpp"
#include "common/failure.hpp"

namespace arcpatch {

replacement_reader::replacement_reader(const replacement& source, platform::when_stopped stopped)
    : name_(source.name),
      file_(platform::file::open(source.path, platform::open_mode::read)),
      stopped_(stopped) {
  platform::file_info info = file_.info();
  if (!info.regular) throw failure(name_, "not a regular file");
  if (info.size >= POSITION_LIMIT) {
    throw failure(name_, "is " + std::to_string(info.size) +
                             " bytes long; entry sizes are 32-bit, so a replacement must stay "
                             "below " +
                             std::to_string(POSITION_LIMIT) + " bytes");
  }
  size_ = info.size;
  identity_ = info.identity;
}

std::span<const std::byte> replacement_reader::next(std::span<std::byte> buffer) {
  if (ended_) return {};
  std::int64_t remaining = size_ - consumed_;
  // One byte more than is left shows a file that grows while it is read.
  auto want =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(buffer.size()), remaining + 1));
  std::size_t filled = 0;
  bool at_end = false;
  while (filled < want && !at_end) {
    std::size_t asked = want - filled;
    std::size_t got = file_.read_some(buffer.subspan(filled, asked), stopped_);
    filled += got;
    // A regular file that gives less than was asked at its measured length has reached its end,
    // which spares the read that would return nothing.
    at_end = got == 0 || (got < asked && static_cast<std::int64_t>(filled) >= remaining);
  }
  if (static_cast<std::int64_t>(filled) > remaining) {
    throw failure(name_, "grew while being read: it measured " + std::to_string(size_) + " bytes");
  }
  consumed_ += static_cast<std::int64_t>(filled);
  if (at_end) {
    if (!all_read()) {
      throw failure(name_, "shrank while being read: it measured " + std::to_string(size_) +
                               " bytes, only " + std::to_string(consumed_) + " could be read");
    }
    ended_ = true;
  }
  return buffer.first(filled);
}

void replacement_reader::read_at(std::int64_t offset, std::span<std::byte> into) {
  file_.read_exact_at(offset, into);
}

}  // namespace arcpatch
