/*
 * Yields the digests the journal needs for a movie's blocks, reusing those of the first read where
 * a block is a whole sector. Sectors split by a cut are read again, through a reader that
 * open_unchanged has checked.
 */
#include "patch/movie_job.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "common/failure.hpp"
#include "journal/journal_blocks.hpp"

namespace arcpatch {

// The whole identity is compared, size and change times included, so a file edited in place is
// refused too.
replacement_reader open_unchanged(const movie_job& movie) {
  replacement_reader reader(movie.source);
  if (reader.identity() != movie.identity) {
    throw failure(movie.source.name, "changed while the run was going on");
  }
  return reader;
}

std::vector<std::uint64_t> journal_blocks(const movie_job& movie,
                                          std::span<const std::int64_t> cuts) {
  const std::vector<std::uint64_t>& sectors = movie.digests.sectors();
  if (cuts.empty()) return sectors;
  byte_range range{movie.plan.offset, movie.plan.size};
  std::int64_t end = range.offset + range.length;
  std::optional<replacement_reader> reader;
  std::array<std::byte, PROOF_SECTOR> sector{};
  std::int64_t sector_at = -1;  // the archive offset of the sector in `sector`
  std::vector<std::uint64_t> blocks;
  for_each_block(range, cuts, [&](std::int64_t at, std::int64_t length) {
    // Clipped to the movie's range: were PROOF_SECTOR 4096, a range from 5000 to 9000 would give
    // 5000 to 8192, then 8192 to 9000, at digest indexes 0 and 1.
    std::int64_t from = std::max(range.offset, at / PROOF_SECTOR * PROOF_SECTOR);
    std::int64_t to = std::min(end, (at / PROOF_SECTOR + 1) * PROOF_SECTOR);
    if (at == from && at + length == to) {
      blocks.push_back(
          sectors[static_cast<std::size_t>(at / PROOF_SECTOR - range.offset / PROOF_SECTOR)]);
      return;
    }
    // The first read's digest covers the whole sector, so all of it is read and checked even for a
    // smaller block.
    std::span<std::byte> whole = std::span(sector).first(static_cast<std::size_t>(to - from));
    if (sector_at != from) {
      if (!reader) reader.emplace(open_unchanged(movie));
      reader->read_at(from - range.offset, whole);
      if (!movie.digests.matches(from - range.offset, whole)) {
        throw failure(movie.source.name, "changed while the run was going on: its " +
                                             std::to_string(whole.size()) + " bytes at offset " +
                                             std::to_string(from - range.offset) +
                                             " differ from its first read");
      }
      // Lets the next part of this sector be digested without another read.
      sector_at = from;
    }
    blocks.push_back(block_digest(
        whole.subspan(static_cast<std::size_t>(at - from), static_cast<std::size_t>(length))));
  });
  return blocks;
}

}  // namespace arcpatch
