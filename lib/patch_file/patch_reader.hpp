#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "patch_file/data_digest.hpp"
#include "patch_file/patch_parser.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

class frame_decoder;
class new_data_stream;

// Reads `into.size()` bytes of the reference data from `offset`: an entry's old data, which the
// caller reads from its archive, or its new data.
using reference_reader = std::function<void(std::int64_t offset, std::span<std::byte> into)>;
// Takes the next piece of decoded data. The pieces are only valid once the call that streams
// them returns: a digest that turns out wrong at the end throws then.
using data_sink = std::function<void(std::span<const std::byte> piece)>;

// A patch file, proved by prove_patch before anything else is read from it. It then streams out
// each entry's data, decoded against the reference data its caller reads, in bounded memory: the
// tables, two zstd windows (16 MiB for a frame of one entry, 8 MiB for the solid stream), one
// stretch of reference data (at most 8 MiB) and small buffers, about 40 MiB at the most.
class patch_reader {
 public:
  // Throws arcpatch::failure naming the file when it is not a sound patch.
  explicit patch_reader(platform::file file);
  ~patch_reader();
  patch_reader(patch_reader&&) noexcept;
  patch_reader& operator=(patch_reader&&) = delete;

  const patch_summary& summary() const { return summary_; }

  // For a patch made for several releases: the entry at `ordinal` becomes that of `release` (an
  // index into summary().releases), its old size, offset and digest and the frames coded against
  // that old data; what follows decodes it so. Every entry starts as the first release's.
  void take_release(std::size_t ordinal, std::size_t release);

  // The new data of the entry at `ordinal` in the entry table, `new_size` bytes. Any order of
  // entries works; the entry table's order decodes the solid stream once.
  void decode_new_data(std::size_t ordinal, const reference_reader& old_data,
                       const data_sink& sink);
  // What an in-place entry's new data overwrote: the first `new_size` bytes of its old data;
  // only for a patch that carries it (see patch_header::carries_overwritten_data).
  // The rest of the old data, which nothing overwrote, comes from `old_rest` (at offsets from
  // `new_size` on), so that the whole old data can be checked against its digest.
  void decode_overwritten_data(std::size_t ordinal, const reference_reader& new_data,
                               const reference_reader& old_rest, const data_sink& sink);
  // The same overwritten bytes, unchecked: for a caller that proves them itself, with the rest
  // of the old data as the archive will hold it, against the old digest before it uses them.
  void decode_overwritten_bytes(std::size_t ordinal, const reference_reader& new_data,
                                const data_sink& sink);
  // The same bytes as a stream that decodes them as it is read, with a decoder of its own (see
  // overwritten_bytes_stream); the reader must outlive it.
  std::unique_ptr<replacement_stream> stream_overwritten_bytes(std::size_t ordinal,
                                                               reference_reader new_data);

 private:
  // Decodes new data as it is read, with the frames found here.
  friend class new_data_stream;

  void decode_frames(std::size_t ordinal, std::uint32_t first, std::uint32_t count,
                     const reference_reader& reference, const data_sink& sink, data_digest* digest);
  void decode_solid(std::size_t ordinal, const data_sink& sink, data_digest& digest);
  void stream_out(frame_decoder& decoder, std::int64_t count, const data_sink& sink,
                  data_digest* digest);
  std::string frame_name(std::size_t ordinal, std::uint32_t frame) const;

  platform::file file_;
  patch_summary summary_;
  std::vector<frame_info> frames_;
  std::vector<frames_of_entry> entry_frames_;
  std::vector<std::vector<std::uint8_t>> variants_;
  std::vector<std::vector<frames_of_entry>> variant_frames_;
  std::unique_ptr<frame_decoder> decoder_;
  std::unique_ptr<frame_decoder> solid_;  // kept between solid entries, where it stopped
  std::uint32_t solid_frame_ = 0;         // the frame the solid decoder is in, while active
  std::vector<std::byte> reference_;
  std::vector<std::byte> buffer_;
};

// The old data of the entry at `ordinal` in each release the patch was made for, the first
// release's first; of a patch for one archive, the entry table's alone.
std::vector<release_old_data> old_data_of(const patch_summary& patch, std::size_t ordinal);

// Whether the open file starts with the patch magic; reads its first bytes.
bool is_patch_file(platform::file& file, std::int64_t length);

}  // namespace arcpatch::patch_file
