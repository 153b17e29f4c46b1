#include "patch_file/new_data_stream.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "patch_file/frame_decoder.hpp"
#include "patch_file/patch_format.hpp"

namespace arcpatch::patch_file {

new_data_stream::new_data_stream(patch_reader& patch, std::size_t ordinal,
                                 reference_reader old_data)
    : patch_(patch),
      ordinal_(ordinal),
      old_data_(std::move(old_data)),
      decoder_(std::make_unique<frame_decoder>()),
      left_(patch.summary_.entries.at(ordinal).new_size) {}

new_data_stream::~new_data_stream() = default;

std::size_t new_data_stream::read(std::span<std::byte> into) {
  if (left_ == 0) {
    check_digest();
    return 0;
  }
  if (into.empty()) return 0;
  if (!in_frame_) start_frame();
  auto step = static_cast<std::size_t>(
      std::min({static_cast<std::int64_t>(into.size()), left_, decoder_->left()}));
  std::span<std::byte> piece = into.first(step);
  decoder_->read(piece);
  digest_.add(piece);
  left_ -= static_cast<std::int64_t>(step);
  if (decoder_->left() == 0) {
    decoder_->finish();
    in_frame_ = false;
  }
  if (left_ == 0) check_digest();
  return step;
}

// A solid entry lies in one solid frame, from where the entry starts in it; any other in its own
// frames one after the other, each coded against a stretch of the old data.
void new_data_stream::start_frame() {
  const patch_entry& entry = patch_.summary_.entries[ordinal_];
  const frames_of_entry& placed = patch_.entry_frames_[ordinal_];
  std::uint32_t count = entry.solid ? 1 : placed.new_count;
  if (next_frame_ == count) {
    throw failure(patch_.summary_.file,
                  "entry " + std::to_string(entry.index) + ": its frames end before its new data");
  }
  if (entry.solid) {
    const frame_info& frame = patch_.frames_[placed.solid_frame];
    decoder_->start(patch_.file_,
                    {frame.offset, frame.record.coded_size, frame.record.content_size,
                     MAX_SOLID_WINDOW_LOG, "solid frame " + std::to_string(placed.solid_frame)},
                    {});
    decoder_->skip(placed.offset_in_solid_frame);
  } else {
    std::uint32_t f = placed.first_new + next_frame_;
    const frame_info& frame = patch_.frames_[f];
    const frame_record_fields& record = frame.record;
    reference_.resize(record.reference_length);
    if (record.reference_length > 0) old_data_(record.reference_offset, reference_);
    decoder_->start(patch_.file_,
                    {frame.offset, record.coded_size, record.content_size, MAX_WINDOW_LOG,
                     patch_.frame_name(ordinal_, f)},
                    reference_);
  }
  ++next_frame_;
  in_frame_ = true;
}

void new_data_stream::check_digest() {
  if (checked_) return;
  checked_ = true;
  const patch_entry& entry = patch_.summary_.entries[ordinal_];
  if (digest_.result() != entry.new_digest) {
    throw failure(patch_.summary_.file, "entry " + std::to_string(entry.index) + ": its " +
                                            std::to_string(entry.new_size) +
                                            " bytes of decoded new data do not match their digest");
  }
}

}  // namespace arcpatch::patch_file
