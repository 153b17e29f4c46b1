#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/file.hpp"

namespace arcpatch {

// The most a compaction moves in one piece: its memory, and the stage's room in the journal.
inline constexpr std::int64_t COMPACTION_CHUNK_BYTES = std::int64_t{8} << 20;

// One piece of a compaction's moves: `length` bytes from `from` go to `to`, below it. Its digest
// (seeded with the run's nonce) is of those bytes, so that recovery can tell, from what lies at
// either end, whether the piece has moved yet.
struct compaction_chunk {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t length = 0;
  std::uint64_t digest = 0;

  bool overlaps_itself() const { return to + length > from; }
  friend bool operator==(const compaction_chunk&, const compaction_chunk&) = default;
};

// The digest of a chunk's bytes, seeded with the run's nonce: XXH3 at the speed of AVX2 where
// the processor has it, its value mixed with the nonce.
std::uint64_t chunk_digest(std::span<const std::byte> bytes, std::uint64_t nonce);

// Where a chunk's bytes are to be had as its move begins.
enum class chunk_source {
  moved,      // its destination holds them already
  at_source,  // its source holds them
  in_stage,   // the journal's stage holds them
};

// The journal's room for the bytes of one chunk whose destination overlaps its own source: a
// torn write there would destroy the only copy, so the bytes are on the disk there first.
class chunk_stage {
 public:
  virtual ~chunk_stage() = default;
  // Puts chunk `index`'s bytes in the stage, on the disk.
  virtual void put(std::size_t index, std::span<const std::byte> bytes) = 0;
  // Reads the stage's bytes of chunk `index` into `into`.
  virtual void read(std::size_t index, std::span<std::byte> into) = 0;
};

// Moves the chunks, in order, from where `sources` says their bytes are, and flushes the
// archive at the end. No write of a chunk's destination is issued before every source byte it
// covers has a copy on the disk elsewhere: the archive is flushed first where it covers the
// source of a chunk moved since the last flush, and a chunk that covers its own source goes
// through the stage. `moved(bytes)` is told after each chunk. `buffer` holds the largest chunk.
void move_chunks(platform::file& archive, std::span<const compaction_chunk> chunks,
                 std::span<const chunk_source> sources, chunk_stage& stage,
                 std::span<std::byte> buffer, const std::function<void(std::int64_t)>& moved);

}  // namespace arcpatch
