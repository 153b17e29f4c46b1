#include "patch_run/replacement_reader.hpp"

#include <algorithm>
#include <string>

#include "archive/archive_layout.hpp"
#include "common/failure.hpp"

namespace arcpatch {

namespace {

void refuse_size(const std::string& name, std::int64_t size) {
  if (size < POSITION_LIMIT) return;
  throw failure(name, "is " + std::to_string(size) +
                          " bytes long; entry sizes are 32-bit, so a replacement must stay "
                          "below " +
                          std::to_string(POSITION_LIMIT) + " bytes");
}

// No file has it: the device number of none, and the entry's own number.
platform::file_identity identity_of_stream(const replacement& source, std::int64_t size) {
  platform::file_identity identity;
  identity.device = ~std::uint64_t{0};
  identity.number = static_cast<std::uint64_t>(source.index);
  identity.size = size;
  return identity;
}

}  // namespace

replacement_reader::replacement_reader(const replacement& source, platform::when_stopped stopped)
    : name_(source.name), streamed_(source.streamed), stopped_(stopped) {
  if (streamed_) {
    refuse_size(name_, streamed_->size);
    size_ = streamed_->size;
    identity_ = identity_of_stream(source, size_);
    stream_ = streamed_->open();
    return;
  }
  file_.emplace(platform::file::open(source.path, platform::open_mode::read));
  platform::file_info info = file_->info();
  if (!info.regular) throw failure(name_, "not a regular file");
  refuse_size(name_, info.size);
  size_ = info.size;
  identity_ = info.identity;
}

std::size_t replacement_reader::read_some(std::span<std::byte> into) {
  return file_ ? file_->read_some(into, stopped_) : stream_->read(into);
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
    std::size_t got = read_some(buffer.subspan(filled, asked));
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
  if (file_) return file_->read_exact_at(offset, into);
  if (!random_) random_.emplace(streamed_, name_);
  random_->read_at(offset, into);
}

}  // namespace arcpatch
