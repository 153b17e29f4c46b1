#include "patch_file/overwritten_bytes_stream.hpp"

#include <algorithm>
#include <utility>

namespace arcpatch::patch_file {

overwritten_bytes_stream::overwritten_bytes_stream(platform::file& coded,
                                                   std::vector<overwritten_frame> frames,
                                                   reference_reader new_data)
    : coded_(coded), frames_(std::move(frames)), new_data_(std::move(new_data)) {}

std::size_t overwritten_bytes_stream::read(std::span<std::byte> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    if (!decoder_) {
      if (next_frame_ == frames_.size()) break;
      start_frame();
    }
    auto step = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(into.size() - filled), decoder_->left()));
    decoder_->read(into.subspan(filled, step));
    filled += step;
    if (decoder_->left() == 0) end_frame();
  }
  return filled;
}

void overwritten_bytes_stream::start_frame() {
  const overwritten_frame& frame = frames_[next_frame_];
  reference_.resize(static_cast<std::size_t>(frame.reference_length));
  if (frame.reference_length > 0) new_data_(frame.reference_offset, reference_);
  auto decoder = std::make_unique<frame_decoder>();
  decoder->start(coded_, frame.coded, reference_);
  decoder_ = std::move(decoder);
  ++next_frame_;
}

// The frame must end where its content does; its window and reference go with it.
void overwritten_bytes_stream::end_frame() {
  decoder_->finish();
  decoder_.reset();
  reference_ = {};
}

}  // namespace arcpatch::patch_file
