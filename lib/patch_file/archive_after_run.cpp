/*
 * Gives the archive's bytes with the recorded writes laid over them, leaving the archive itself
 * untouched. Writes are added first, in the order of the run. A read then takes the archive's
 * bytes and lets each overlapping write replace its part, and a digest is built from such reads,
 * piece by piece.
 */
#include "patch_file/archive_after_run.hpp"

#include <algorithm>
#include <utility>

#include "common/read_in_pieces.hpp"

namespace arcpatch::patch_file {

void archive_after_run::add_write(std::int64_t offset, std::int64_t size, source_reader source) {
  if (size > 0) writes_.push_back({offset, size, std::move(source)});
}

void archive_after_run::add_write(std::int64_t offset, std::int64_t size,
                                  std::filesystem::path source) {
  add_write(offset, size, [source = std::move(source)](std::int64_t at, std::span<std::byte> into) {
    platform::file::open(source, platform::open_mode::read).read_exact_at(at, into);
  });
}

bool archive_after_run::writes_into(std::int64_t offset, std::int64_t size) const {
  return std::any_of(writes_.begin(), writes_.end(), [&](const write& w) {
    // Both ranges are half-open: a write at 110 does not meet the 10 bytes from 100.
    return w.offset < offset + size && offset < w.offset + w.size;
  });
}

void archive_after_run::read(std::int64_t offset, std::span<std::byte> into) const {
  archive_.read_exact_at(offset, into);
  std::int64_t end = offset + static_cast<std::int64_t>(into.size());
  for (const write& w : writes_) {
    std::int64_t from = std::max(offset, w.offset);
    // A read of 100 bytes at 100 meets a write of 100 bytes at 150 in 150 to 200: the source gives
    // its bytes from 0, which go into the second half of `into`.
    std::int64_t to = std::min(end, w.offset + w.size);
    if (from >= to) continue;
    w.source(from - w.offset, into.subspan(static_cast<std::size_t>(from - offset),
                                           static_cast<std::size_t>(to - from)));
  }
}

data_digest::value archive_after_run::digest(std::int64_t offset, std::int64_t size,
                                             std::span<std::byte> buffer) const {
  data_digest digest;
  read_in_pieces(
      offset, size, buffer, [&](std::int64_t at, std::span<std::byte> piece) { read(at, piece); },
      [&](std::span<const std::byte> piece) { digest.add(piece); });
  return digest.result();
}

}  // namespace arcpatch::patch_file
