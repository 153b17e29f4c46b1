/*
 * Serves the data of a proven patch file: the constructor has prove_patch check the file and keeps
 * its tables, and each decode call then looks up an entry's frames and pushes their content
 * through a small buffer to the caller's sink. Entries with frames of their own go through
 * decode_frames, solid ones through decode_solid, and both end in stream_out. The calls share the
 * output buffer, the reference buffer and the decoders, so a sink must not call back into a decode
 * method of the same reader. For a patch of several releases, take_release must come before the
 * decoding it is to affect.
 */
#include "patch_file/patch_reader.hpp"

#include <algorithm>
#include <array>

#include "common/failure.hpp"
#include "common/read_in_pieces.hpp"
#include "patch_file/frame_decoder.hpp"
#include "patch_file/overwritten_bytes_stream.hpp"
#include "patch_file/patch_parser.hpp"

namespace arcpatch::patch_file {
namespace {

// The largest piece a sink gets: 300 KiB of content arrives as 128, 128 and 44 KiB.
constexpr std::size_t OUTPUT_BUFFER_BYTES = std::size_t{128} << 10;

}  // namespace

patch_reader::patch_reader(platform::file file)
    : file_(std::move(file)),
      decoder_(std::make_unique<frame_decoder>()),
      solid_(std::make_unique<frame_decoder>()) {
  // Throws before any table is filled, so a constructed reader holds only proven tables; the
  // decode methods index frames_ without bounds checks on the strength of that.
  proven_patch proven = prove_patch(file_);
  summary_ = std::move(proven.summary);
  frames_ = std::move(proven.frames);
  entry_frames_ = std::move(proven.entry_frames);
  variants_ = std::move(proven.variants);
  variant_frames_ = std::move(proven.variant_frames);
}

// With releases, the answer comes from their own lists, which take_release leaves alone, so it
// stays the same whichever release an entry has become.
std::vector<release_old_data> old_data_of(const patch_summary& patch, std::size_t ordinal) {
  if (patch.releases.empty()) {
    const patch_entry& entry = patch.entries.at(ordinal);
    return {{static_cast<std::uint32_t>(entry.old_size),
             static_cast<std::uint32_t>(entry.old_offset), entry.old_digest}};
  }
  std::vector<release_old_data> olds;
  for (const release_fields& release : patch.releases) olds.push_back(release.old_data.at(ordinal));
  return olds;
}

// Both indexes are checked by at() before anything is written, so a bad one throws with the entry
// unchanged. It may be called again with another release, as its sources are never altered; the
// new size and digest stay as they are.
void patch_reader::take_release(std::size_t ordinal, std::size_t release) {
  const release_old_data& old = summary_.releases.at(release).old_data.at(ordinal);
  patch_entry& entry = summary_.entries[ordinal];
  entry.old_size = old.old_size;
  entry.old_offset = old.old_offset;
  entry.old_digest = old.old_digest;
  entry.release = summary_.releases[release].name;
  // Releases can share a variant: with variants {0, 1, 0}, release 2 takes the same frames as
  // release 0.
  entry_frames_[ordinal] = variant_frames_[ordinal][variants_[ordinal][release]];
}

// Defined here because the header only declares frame_decoder, and unique_ptr needs the complete
// type to delete it.
patch_reader::~patch_reader() = default;
patch_reader::patch_reader(patch_reader&&) noexcept = default;

std::string patch_reader::frame_name(std::size_t ordinal, std::uint32_t frame) const {
  return "entry " + std::to_string(summary_.entries[ordinal].index) + ": frame " +
         std::to_string(frame);
}

void patch_reader::stream_out(frame_decoder& decoder, std::int64_t count, const data_sink& sink,
                              data_digest* digest) {
  buffer_.resize(OUTPUT_BUFFER_BYTES);
  while (count > 0) {
    auto step = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer_.size())));
    // A view into the shared buffer, which the next round overwrites: the sink must use or copy
    // the bytes before it returns.
    std::span<std::byte> piece = std::span(buffer_).first(step);
    decoder.read(piece);
    if (digest != nullptr) digest->add(piece);
    sink(piece);
    count -= static_cast<std::int64_t>(step);
  }
}

void patch_reader::decode_frames(std::size_t ordinal, std::uint32_t first, std::uint32_t count,
                                 const reference_reader& reference, const data_sink& sink,
                                 data_digest* digest) {
  for (std::uint32_t f = first; f < first + count; ++f) {
    const frame_info& frame = frames_[f];
    const frame_record_fields& record = frame.record;
    reference_.resize(record.reference_length);
    // Each frame has its own stretch of reference data, loaded before its decoder starts; a frame
    // with none never calls the reader.
    if (record.reference_length > 0) reference(record.reference_offset, reference_);
    decoder_->start(file_,
                    {frame.offset, record.coded_size, record.content_size, MAX_WINDOW_LOG,
                     frame_name(ordinal, f)},
                    reference_);
    stream_out(*decoder_, record.content_size, sink, digest);
    decoder_->finish();
  }
}

// The solid decoder goes on where the last solid entry ended when this one follows it, as in
// the entry table's order; otherwise it starts its frame again and skips to the entry.
void patch_reader::decode_solid(std::size_t ordinal, const data_sink& sink, data_digest& digest) {
  const frames_of_entry& placed = entry_frames_[ordinal];
  const frame_info& frame = frames_[placed.solid_frame];
  std::int64_t content = frame.record.content_size;
  // Content size less what is left is the decoder's position: with 1000 bytes of content and 400
  // left it stands at 600, so only an entry starting at 600 goes on. One at 800 restarts the frame
  // too, though it lies ahead.
  bool continues = solid_->active() && solid_frame_ == placed.solid_frame &&
                   content - solid_->left() == placed.offset_in_solid_frame;
  if (!continues) {
    solid_->start(file_,
                  {frame.offset, frame.record.coded_size, content, MAX_SOLID_WINDOW_LOG,
                   "solid frame " + std::to_string(placed.solid_frame)},
                  {});
    solid_frame_ = placed.solid_frame;
    solid_->skip(placed.offset_in_solid_frame);
  }
  try {
    stream_out(*solid_, summary_.entries[ordinal].new_size, sink, &digest);
    if (solid_->left() == 0) solid_->finish();
  } catch (...) {
    // A failure, even one thrown by the sink, leaves the decoder partway through an entry; giving
    // up the frame keeps a later entry from going on from there.
    solid_->abandon();
    throw;
  }
}

void patch_reader::decode_new_data(std::size_t ordinal, const reference_reader& old_data,
                                   const data_sink& sink) {
  const patch_entry& entry = summary_.entries.at(ordinal);
  const frames_of_entry& placed = entry_frames_[ordinal];
  data_digest digest;
  if (entry.solid) {
    decode_solid(ordinal, sink, digest);
  } else {
    // One digest runs across all the entry's frames, since the entry's digest covers its whole new
    // data.
    decode_frames(ordinal, placed.first_new, placed.new_count, old_data, sink, &digest);
  }
  if (digest.result() != entry.new_digest) {
    throw failure(summary_.file, "entry " + std::to_string(entry.index) + ": its " +
                                     std::to_string(entry.new_size) +
                                     " bytes of decoded new data do not match their digest");
  }
}

void patch_reader::decode_overwritten_data(std::size_t ordinal, const reference_reader& new_data,
                                           const reference_reader& old_rest,
                                           const data_sink& sink) {
  const patch_entry& entry = summary_.entries.at(ordinal);
  const frames_of_entry& placed = entry_frames_[ordinal];
  data_digest digest;
  decode_frames(ordinal, placed.first_overwritten, placed.overwritten_count, new_data, sink,
                &digest);
  buffer_.resize(OUTPUT_BUFFER_BYTES);
  // The digest needs the old data in order, so the rest follows the decoded front: with 1000 old
  // and 600 new bytes, 400 are read from offset 600. They go to the digest only, not to the sink.
  read_in_pieces(entry.new_size, entry.old_size - entry.new_size, buffer_, old_rest,
                 [&](std::span<const std::byte> piece) { digest.add(piece); });
  if (digest.result() != entry.old_digest) {
    throw failure(summary_.file, "entry " + std::to_string(entry.index) +
                                     ": the decoded old data does not match its digest");
  }
}

void patch_reader::decode_overwritten_bytes(std::size_t ordinal, const reference_reader& new_data,
                                            const data_sink& sink) {
  const frames_of_entry& placed = entry_frames_.at(ordinal);
  decode_frames(ordinal, placed.first_overwritten, placed.overwritten_count, new_data, sink,
                nullptr);
}

// Decodes nothing yet: it copies out the places of the entry's current frames, so a later
// take_release does not change a stream already made.
std::unique_ptr<replacement_stream> patch_reader::stream_overwritten_bytes(
    std::size_t ordinal, reference_reader new_data) {
  const frames_of_entry& placed = entry_frames_.at(ordinal);
  std::vector<overwritten_frame> frames;
  for (std::uint32_t f = placed.first_overwritten;
       f < placed.first_overwritten + placed.overwritten_count; ++f) {
    const frame_record_fields& record = frames_[f].record;
    frames.push_back({{frames_[f].offset, record.coded_size, record.content_size, MAX_WINDOW_LOG,
                       frame_name(ordinal, f)},
                      record.reference_offset,
                      record.reference_length});
  }
  return std::make_unique<overwritten_bytes_stream>(file_, std::move(frames), std::move(new_data));
}

bool is_patch_file(platform::file& file, std::int64_t length) {
  // A file shorter than the magic, even an empty one, is answered with false instead of a failed
  // exact read.
  if (length < static_cast<std::int64_t>(PATCH_MAGIC.size())) return false;
  std::array<std::byte, PATCH_MAGIC.size()> start{};
  file.read_exact_at(0, start);
  return has_patch_magic(start);
}

}  // namespace arcpatch::patch_file
