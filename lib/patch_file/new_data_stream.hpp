#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "patch_file/data_digest.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/replacements.hpp"

namespace arcpatch::patch_file {

class frame_decoder;

// An entry's new data, decoded as it is read, so that a patch run can read it as a replacement
// without a file: what a dry run of an apply gives its run. It decodes with a decoder of its own,
// so that several may be open at once, each holding a zstd window and a reference stretch; the
// patch reader must outlive it. Once all of it has been read its digest is checked, as the
// reader's decode_new_data checks it.
class new_data_stream : public replacement_stream {
 public:
  new_data_stream(patch_reader& patch, std::size_t ordinal, reference_reader old_data);
  ~new_data_stream() override;
  new_data_stream(const new_data_stream&) = delete;
  new_data_stream& operator=(const new_data_stream&) = delete;

  std::size_t read(std::span<std::byte> into) override;

 private:
  void start_frame();
  void check_digest();

  patch_reader& patch_;
  std::size_t ordinal_;
  reference_reader old_data_;
  std::unique_ptr<frame_decoder> decoder_;
  std::vector<std::byte> reference_;
  std::uint32_t next_frame_ = 0;  // of the entry's own frames, the next to start
  bool in_frame_ = false;
  std::int64_t left_ = 0;  // of the entry's new data
  data_digest digest_;
  bool checked_ = false;
};

}  // namespace arcpatch::patch_file
