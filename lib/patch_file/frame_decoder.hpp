#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"

struct ZSTD_DCtx_s;

namespace arcpatch::patch_file {

// Where a frame's coded bytes lie in the patch file and what they must decode to.
struct coded_frame {
  std::int64_t offset = 0;  // in the patch file
  std::int64_t coded_size = 0;
  std::int64_t content_size = 0;  // at least 1
  int window_log_max = 0;
  std::string name;  // how messages call it: "entry 42's frame 3"
};

// Decodes one zstd frame of a patch file at a time, streaming: whatever the frame's size, it
// holds only zstd's window (at most 2^window_log_max bytes), an input buffer and the reference
// its caller lends it. Every way a frame can break its record is refused with a failure that
// names the patch file.
class frame_decoder {
 public:
  frame_decoder();
  ~frame_decoder();
  frame_decoder(const frame_decoder&) = delete;
  frame_decoder& operator=(const frame_decoder&) = delete;

  // Starts `frame` of `file`, coded against `reference` (empty: on its own), which must stay
  // as it is until the frame ends. Its header is checked first: a zstd frame that states the
  // record's content size, needs no dictionary and no window over the limit.
  void start(platform::file& file, const coded_frame& frame, std::span<const std::byte> reference);
  // Fills `into` with the frame's next bytes; at most what is left of its content.
  void read(std::span<std::byte> into);
  // Skips the next `count` bytes of content.
  void skip(std::int64_t count);
  // Once the whole content has been read: the frame must end there, at the end of its coded
  // bytes, without decoding further.
  void finish();

  // Gives up the frame: after a failure inside it, where it stands is not known.
  void abandon() { file_ = nullptr; }

  std::int64_t left() const { return frame_.content_size - produced_; }
  bool active() const { return file_ != nullptr; }

 private:
  void check_header();
  [[noreturn]] void refuse(const std::string& problem) const;
  void refill();
  bool input_exhausted() const;

  ZSTD_DCtx_s* context_;
  platform::file* file_ = nullptr;
  coded_frame frame_;
  std::int64_t read_from_file_ = 0;  // coded bytes read so far
  std::int64_t produced_ = 0;        // content bytes handed out so far
  bool ended_ = false;               // zstd has seen the frame's end
  std::vector<std::byte> input_;
  std::size_t input_pos_ = 0;
  std::size_t input_size_ = 0;
};

}  // namespace arcpatch::patch_file
