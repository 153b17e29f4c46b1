/*
 * Compresses each frame with one zstd context that is kept between calls and reset before each
 * frame, so no setting or reference carries over. code() and coded_size() share the same coding
 * step, so a measured size is that of the real frame. They differ only in where the output goes: a
 * new vector or a scratch buffer that is used again.
 */
#include "patch_file/frame_coder.hpp"

#include <zstd.h>

#include <new>

#include "common/failure.hpp"
#include "patch_file/patch_format.hpp"

namespace arcpatch::patch_file {

// Rounds up to a power of two: 1024 bytes give 10, 1025 give 11, and 0 gives the minimum of 10.
int window_log_for(std::int64_t bytes) {
  int log = 10;
  while ((std::int64_t{1} << log) < bytes) ++log;
  return log;
}

frame_coder::frame_coder(std::string patch_name)
    : patch_name_(std::move(patch_name)), context_(ZSTD_createCCtx()) {
  if (context_ == nullptr) throw std::bad_alloc();
}

frame_coder::~frame_coder() { ZSTD_freeCCtx(context_); }

std::vector<std::byte> frame_coder::code(std::span<const std::byte> content,
                                         std::span<const std::byte> reference,
                                         const frame_coding& coding) {
  // The bound is room enough for the worst case; the vector is then cut to the bytes really
  // written.
  std::vector<std::byte> coded(ZSTD_compressBound(content.size()));
  coded.resize(coded_size_into(content, reference, coding, coded));
  return coded;
}

std::size_t frame_coder::coded_size(std::span<const std::byte> content,
                                    std::span<const std::byte> reference,
                                    const frame_coding& coding) {
  scratch_.resize(ZSTD_compressBound(content.size()));
  return coded_size_into(content, reference, coding, scratch_);
}

std::size_t frame_coder::coded_size_into(std::span<const std::byte> content,
                                         std::span<const std::byte> reference,
                                         const frame_coding& coding, std::span<std::byte> out) {
  // zstd returns sizes and errors in the same type, so each result must be tested before it is
  // used as a size.
  auto check = [&](size_t result) {
    if (ZSTD_isError(result)) {
      throw failure(patch_name_,
                    std::string("cannot code data with zstd: ") + ZSTD_getErrorName(result));
    }
    return result;
  };
  auto window = static_cast<std::int64_t>(reference.size() + content.size());
  // Must come first: it also clears the parameters, which are then set anew.
  ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters);
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, coding.level));
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, window_log_for(window)));
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_enableLongDistanceMatching,
                               coding.long_matching ? 1 : 0));
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_contentSizeFlag, 1));
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 0));
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_dictIDFlag, 0));
  // The prefix holds for the next frame only and is not copied, so `reference` must stay in memory
  // until the compression below is done.
  if (!reference.empty()) check(ZSTD_CCtx_refPrefix(context_, reference.data(), reference.size()));
  return check(ZSTD_compress2(context_, out.data(), out.size(), content.data(), content.size()));
}

}  // namespace arcpatch::patch_file
