#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "patch_file/frame_decoder.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

// One frame of a movie's overwritten bytes: where its coded bytes lie, and the stretch of the
// movie's new data that it was coded against.
struct overwritten_frame {
  coded_frame coded;
  std::int64_t reference_offset = 0;
  std::int64_t reference_length = 0;
};

// A movie's overwritten bytes, from a patch or from a kept file, decoded as they are read, so
// that a patch run can read them as a replacement without a file: what a dry run of a revert
// gives its run. It decodes with a decoder of its own, so that several may be open at once; each
// holds a zstd window and a reference stretch only while it is inside a frame, so that one read
// to its end holds nothing. The file of the coded bytes must outlive it. The bytes are not
// checked here: their caller proves them, with the rest of the old data, against the old digest.
class overwritten_bytes_stream : public replacement_stream {
 public:
  overwritten_bytes_stream(platform::file& coded, std::vector<overwritten_frame> frames,
                           reference_reader new_data);

  std::size_t read(std::span<std::byte> into) override;

 private:
  void start_frame();
  void end_frame();

  platform::file& coded_;
  std::vector<overwritten_frame> frames_;
  reference_reader new_data_;
  std::unique_ptr<frame_decoder> decoder_;  // inside a frame only
  std::vector<std::byte> reference_;
  std::size_t next_frame_ = 0;
};

}  // namespace arcpatch::patch_file
