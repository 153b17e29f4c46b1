/*
 * Decodes one frame at a time from a range of a file. start() checks the header and prepares zstd,
 * read() and skip() move forward through the content, and finish() requires the frame and its
 * coded bytes to end together. Coded bytes pass through input_, where input_pos_ and input_size_
 * mark what zstd has still to take. The context and the buffer serve one frame after another.
 */
#include "patch_file/frame_decoder.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to check a frame before decoding it
#include <zstd.h>

#include <algorithm>
#include <array>
#include <new>

#include "common/failure.hpp"

namespace arcpatch::patch_file {
namespace {

constexpr std::size_t SKIP_BUFFER_BYTES = 64 * 1024;

}  // namespace

frame_decoder::frame_decoder() : context_(ZSTD_createDCtx()), input_(ZSTD_DStreamInSize()) {
  if (context_ == nullptr) throw std::bad_alloc();
}

frame_decoder::~frame_decoder() { ZSTD_freeDCtx(context_); }

// Uses file_, so it may be called only between start() and the end of finish(). It throws, so
// callers do not go on after it.
void frame_decoder::refuse(const std::string& problem) const {
  throw failure(file_->name(), frame_.name + " " + problem);
}

void frame_decoder::start(platform::file& file, const coded_frame& frame,
                          std::span<const std::byte> reference) {
  // Only the address is kept: the file must stay alive until the frame is finished.
  file_ = &file;
  frame_ = frame;
  read_from_file_ = 0;
  produced_ = 0;
  ended_ = false;
  // An empty input makes the first read() refill from the start of the frame, so zstd gets the
  // header again although check_header() has read it.
  input_pos_ = input_size_ = 0;
  // Drops what an earlier frame left behind, even one that was abandoned halfway. It also clears
  // the window limit and the prefix, so both are set after it.
  ZSTD_DCtx_reset(context_, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, frame.window_log_max);
  check_header();
  if (!reference.empty()) {
    // zstd refers to the prefix without copying it, so `reference` must stay unchanged until the
    // frame is decoded.
    size_t result = ZSTD_DCtx_refPrefix(context_, reference.data(), reference.size());
    if (ZSTD_isError(result))
      refuse(std::string("cannot be decoded: ") + ZSTD_getErrorName(result));
  }
}

// The header is read on its own, before zstd allocates the window it asks for.
void frame_decoder::check_header() {
  std::array<std::byte, ZSTD_FRAMEHEADERSIZE_MAX> head{};
  // A frame may be shorter than the largest header; the read stops at its end so that bytes beyond
  // it are not taken for its own.
  auto length = static_cast<std::size_t>(
      std::min<std::int64_t>(frame_.coded_size, static_cast<std::int64_t>(head.size())));
  file_->read_exact_at(frame_.offset, std::span(head).first(length));
  ZSTD_frameHeader header{};
  size_t result = ZSTD_getFrameHeader(&header, head.data(), length);
  if (ZSTD_isError(result) || header.frameType != ZSTD_frame) refuse("is not a zstd frame");
  // A positive result is the number of bytes zstd needs to read the header, more than the frame
  // has given.
  if (result > 0) refuse("is cut short inside its header");
  // With a log of 23, for example, the largest window let through is 8388608 bytes.
  if (header.windowSize > (std::uint64_t{1} << frame_.window_log_max)) {
    refuse("needs a window of " + std::to_string(header.windowSize) + " bytes, over the " +
           std::to_string(std::uint64_t{1} << frame_.window_log_max) + " this format allows");
  }
  if (header.dictID != 0) refuse("asks for a dictionary, which this format never uses");
  // A frame that states no size is refused here too, since zstd's value for unknown matches no
  // real size.
  if (header.frameContentSize != static_cast<unsigned long long>(frame_.content_size)) {
    std::string declared = header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                               ? "no content size"
                               : std::to_string(header.frameContentSize) + " bytes";
    refuse("states " + declared + " where its record says " + std::to_string(frame_.content_size));
  }
}

// Overwrites input_ from its start, so it may be called only when zstd has taken everything in it.
// With a buffer of 100 bytes, 250 coded bytes come in steps of 100, 100 and 50.
void frame_decoder::refill() {
  auto step = static_cast<std::size_t>(std::min<std::int64_t>(
      frame_.coded_size - read_from_file_, static_cast<std::int64_t>(input_.size())));
  file_->read_exact_at(frame_.offset + read_from_file_, std::span(input_).first(step));
  read_from_file_ += static_cast<std::int64_t>(step);
  input_pos_ = 0;
  input_size_ = step;
}

bool frame_decoder::input_exhausted() const {
  return input_pos_ == input_size_ && read_from_file_ == frame_.coded_size;
}

void frame_decoder::read(std::span<std::byte> into) {
  if (static_cast<std::int64_t>(into.size()) > left()) {
    refuse("was asked for more than its " + std::to_string(frame_.content_size) + " bytes");
  }
  ZSTD_outBuffer out{into.data(), into.size(), 0};
  while (out.pos < out.size) {
    // Tested before zstd is called, which would otherwise take further input as the start of a new
    // frame.
    if (ended_) {
      refuse("ends after " + std::to_string(produced_ + static_cast<std::int64_t>(out.pos)) +
             " of its stated " + std::to_string(frame_.content_size) + " bytes");
    }
    // When the file has no more to give, zstd is still called with empty input, as it may hold
    // decoded bytes that it has not yet handed out.
    if (input_pos_ == input_size_ && read_from_file_ < frame_.coded_size) refill();
    ZSTD_inBuffer in{input_.data(), input_size_, input_pos_};
    std::size_t out_before = out.pos;
    size_t result = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(result))
      refuse(std::string("cannot be decoded: ") + ZSTD_getErrorName(result));
    // Used-up input alone does not prove a cut frame. Only a call that neither took nor gave a
    // byte, with no coded bytes left, shows that the loop could never end.
    bool moved = in.pos != input_pos_ || out.pos != out_before;
    input_pos_ = in.pos;
    // zstd returns 0 when the frame is fully decoded and handed out.
    ended_ = result == 0;
    if (!moved && !ended_ && input_exhausted()) {
      refuse("is cut short: its " + std::to_string(frame_.coded_size) + " coded bytes end after " +
             std::to_string(produced_ + static_cast<std::int64_t>(out.pos)) + " of its stated " +
             std::to_string(frame_.content_size) + " bytes");
    }
  }
  produced_ += static_cast<std::int64_t>(out.size);
}

// A frame cannot be entered in the middle, so the skipped bytes are decoded and dropped, under the
// same checks as in read(). Skipping 150000 bytes takes steps of 65536, 65536 and 18928.
void frame_decoder::skip(std::int64_t count) {
  std::array<std::byte, SKIP_BUFFER_BYTES> scratch;
  while (count > 0) {
    auto step = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(scratch.size())));
    read(std::span(scratch).first(step));
    count -= static_cast<std::int64_t>(step);
  }
}

// zstd holds back the end of a frame until it is asked for more: one byte of room shows whether
// the frame goes on past its stated size or ends where it should.
void frame_decoder::finish() {
  std::byte extra{};
  while (!ended_) {
    if (input_pos_ == input_size_ && read_from_file_ < frame_.coded_size) refill();
    ZSTD_inBuffer in{input_.data(), input_size_, input_pos_};
    ZSTD_outBuffer out{&extra, 1, 0};
    size_t result = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(result))
      refuse(std::string("cannot be decoded: ") + ZSTD_getErrorName(result));
    if (out.pos > 0) {
      refuse("decodes past its stated size of " + std::to_string(frame_.content_size) + " bytes");
    }
    // Only input counts as movement, since any output has been refused just above.
    bool moved = in.pos != input_pos_;
    input_pos_ = in.pos;
    ended_ = result == 0;
    if (!moved && !ended_ && input_exhausted()) {
      refuse("is cut short: its " + std::to_string(frame_.coded_size) +
             " coded bytes end before the frame does");
    }
  }
  // Counts both the bytes not yet read from the file and those in input_ that zstd left. If all
  // 1000 coded bytes are loaded and zstd stopped at 990, the rest is 10.
  if (!input_exhausted()) {
    std::int64_t rest =
        frame_.coded_size - read_from_file_ + static_cast<std::int64_t>(input_size_ - input_pos_);
    refuse("has " + std::to_string(rest) + " coded bytes after its end");
  }
  file_ = nullptr;
}

}  // namespace arcpatch::patch_file
