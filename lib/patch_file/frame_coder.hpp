#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;

namespace arcpatch::patch_file {

// How hard zstd works on a frame: its level, and long-distance matching, which finds the
// matches of a large reference quickly.
struct frame_coding {
  int level = 19;
  bool long_matching = false;
};

// Codes patch frames with zstd, one at a time: each a single frame that states its content
// size, without a checksum (the patch has digests of its own) and without a dictionary ID,
// coded against `reference` as zstd's prefix (its --patch-from) where one is given. The window
// is the smallest that covers the reference and the content, so that the same content and
// reference give the same bytes with the same zstd. It never exceeds the format's limit, since
// neither may exceed 8 MiB.
class frame_coder {
 public:
  // `patch_name`: how failures name the patch being made.
  explicit frame_coder(std::string patch_name);
  ~frame_coder();
  frame_coder(const frame_coder&) = delete;
  frame_coder& operator=(const frame_coder&) = delete;

  std::vector<std::byte> code(std::span<const std::byte> content,
                              std::span<const std::byte> reference, const frame_coding& coding);
  // What code() would give, in bytes, without keeping it.
  std::size_t coded_size(std::span<const std::byte> content, std::span<const std::byte> reference,
                         const frame_coding& coding);

 private:
  std::size_t coded_size_into(std::span<const std::byte> content,
                              std::span<const std::byte> reference, const frame_coding& coding,
                              std::span<std::byte> out);

  std::string patch_name_;
  ZSTD_CCtx_s* context_;
  std::vector<std::byte> scratch_;
};

// The smallest window log zstd accepts for `bytes`, from its minimum of 10.
int window_log_for(std::int64_t bytes);

}  // namespace arcpatch::patch_file
