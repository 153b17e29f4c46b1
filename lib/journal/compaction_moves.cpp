#include "journal/compaction_moves.hpp"

#include <array>
#include <optional>

#include "archive/byte_order.hpp"
#include "common/block_digest.hpp"
#include "common/digest.hpp"

namespace arcpatch {

std::uint64_t chunk_digest(std::span<const std::byte> bytes, std::uint64_t nonce) {
  std::array<std::byte, 8> value{};
  store_le64(value.data(), block_digest(bytes));
  return digest_of(value, nonce);
}

namespace {

std::span<std::byte> load(platform::file& archive, const compaction_chunk& chunk,
                          chunk_source source, std::size_t index, chunk_stage& stage,
                          std::span<std::byte> buffer) {
  std::span<std::byte> bytes = buffer.first(static_cast<std::size_t>(chunk.length));
  if (source == chunk_source::in_stage) {
    stage.read(index, bytes);
  } else {
    archive.read_exact_at(chunk.from, bytes);
  }
  return bytes;
}

}  // namespace

void move_chunks(platform::file& archive, std::span<const compaction_chunk> chunks,
                 std::span<const chunk_source> sources, chunk_stage& stage,
                 std::span<std::byte> buffer, const std::function<void(std::int64_t)>& moved) {
  // The first chunk written since the archive was last flushed: its source and those of the
  // chunks after it may have no copy on the disk but their own.
  std::optional<std::size_t> unflushed;
  auto flush = [&] {
    if (!unflushed) return;
    archive.sync_data();
    unflushed.reset();
  };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const compaction_chunk& chunk = chunks[i];
    if (sources[i] == chunk_source::moved) continue;
    std::span<std::byte> bytes = load(archive, chunk, sources[i], i, stage, buffer);
    if (unflushed && chunk.to + chunk.length > chunks[*unflushed].from) flush();
    // The stage's last chunk is on the disk where it goes by now: a chunk that covers its own
    // source ends past that source's start, so the next chunk covers it too, and the flush
    // above came first.
    if (chunk.overlaps_itself() && sources[i] != chunk_source::in_stage) stage.put(i, bytes);
    archive.write_at(chunk.to, {bytes});
    if (!unflushed) unflushed = i;
    moved(chunk.length);
  }
  archive.sync_data();
}

}  // namespace arcpatch
