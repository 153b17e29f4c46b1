#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The rollback journal's bytes. The header fills the first sector alone: a disk writes a
// 512-byte sector whole or not at all, so a power cut leaves either the old header or the new
// one, never a mix. The section after it lists the ranges of the archive that a run overwrites
// in place, each with the digests of its new contents block by block (see journal_blocks.hpp)
// and its old bytes.
//
//   0      header sector (see encode_header)
//   512    `range_count` records of RANGE_RECORD_BYTES: offset, length, old and new checksum,
//          and a checksum of the record itself
//   ...    the 8-byte digests of the blocks of every range, in record order
//   ...    the old bytes of every range, one after the other, in record order
//
// A compaction's journal (states compacting and compacted) has a section of its own:
//
//   512    `range_count` chunk records of CHUNK_RECORD_BYTES: from, to, length, digest
//   ...    the entry table before the compaction, then the table after it
//   ...    from the next multiple of 512: the stage, a sector that names the chunk it holds,
//          then that chunk's bytes
//
// An arcpatch that knows no compaction refuses such a journal for its unknown state, and never
// plays it back: the version stays 2, since no reader of version 2 misreads one.
//
// Version 1 had no block digests: its new checksum was of the range's new contents as a whole,
// which proves nothing about a range that a run was cut off while it wrote.
namespace arcpatch {

inline constexpr std::int64_t JOURNAL_SECTOR = 512;
inline constexpr std::uint32_t JOURNAL_VERSION = 2;
// The version that earlier releases wrote: recovery cuts off its appends and refuses the rest.
inline constexpr std::uint32_t FIRST_JOURNAL_VERSION = 1;
inline constexpr std::size_t BLOCK_DIGEST_BYTES = 8;
inline constexpr std::size_t RANGE_RECORD_BYTES = 40;
inline constexpr std::size_t CHUNK_RECORD_BYTES = 32;
// Far more than a run can need (the table's records change in at most 32,768 separate runs),
// and small enough that a damaged count cannot make recovery allocate without bound.
inline constexpr std::uint32_t MAX_JOURNAL_RANGES = 1 << 20;

// Where the last run that used the journal got to.
enum class journal_state : std::uint32_t {
  idle = 0,       // nothing to recover and nothing to undo
  appending = 1,  // data may lie past the original end; nothing inside it has changed
  in_place = 2,   // the old bytes are on the disk; the ranges may have begun to change
  finished = 3,   // the run completed; it can be undone while the archive stays as it left it
  undoing = 4,    // an undo has begun to put the old bytes back
  // A compaction has begun to move data: recovery carries it to its end. Its section lists the
  // chunks it moves and the table before and after it (see compaction_journal.cpp).
  compacting = 5,
  compacted = 6,  // a compaction completed: nothing to recover, and nothing that can be undone
};

struct journal_header {
  std::uint32_t version = JOURNAL_VERSION;
  journal_state state = journal_state::idle;
  std::uint64_t nonce = 0;                // a run's own random number, mixed into its checksums
  std::uint64_t archive_fingerprint = 0;  // whose journal this is: see archive_identity
  std::int64_t original_length = 0;       // the archive's length before the run
  std::int64_t new_length = 0;            // its length once the run completes (from in_place on)
  std::uint32_t range_count = 0;
  std::int64_t section_length = 0;     // records and old bytes
  std::uint64_t section_checksum = 0;  // of all of them, seeded with the nonce
  std::uint64_t new_digest = 0;        // of the ranges' new checksums, seeded with the nonce
  std::uint64_t table_digest = 0;      // of the table before the run
  // From in_place on: of the bytes from the original length to the new one, seeded with the
  // nonce. Zero in journals of earlier versions, which recorded neither this nor `left_changed`.
  std::uint64_t appended_digest = 0;
  bool records_appended = false;
  // Once finished: the archive's change time as the run left it, in the platform's units. The
  // eight bytes after it held the modification time in journals of earlier versions, which no
  // check counts any more; they are written as zero.
  std::int64_t left_changed = 0;

  friend bool operator==(const journal_header&, const journal_header&) = default;
};

// A range of the archive that the run overwrites in place.
struct journal_range {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::uint64_t old_checksum = 0;  // of the bytes there before the run, seeded with the nonce
  std::uint64_t new_checksum = 0;  // of its block digests as the journal holds them, likewise

  friend bool operator==(const journal_range&, const journal_range&) = default;
};

using header_sector = std::array<std::byte, JOURNAL_SECTOR>;

header_sector encode_header(const journal_header& header);

// A header read back: either the header, or why it cannot be used. A sector of zero bytes (a
// journal created but never written to the disk) is blank, not damaged.
struct decoded_header {
  std::optional<journal_header> header;
  bool blank = false;
  std::string problem;
};

decoded_header decode_header(std::span<const std::byte> sector);

using range_record = std::array<std::byte, RANGE_RECORD_BYTES>;

range_record encode_range(const journal_range& range, std::uint64_t nonce);
// Empty when the record's own checksum does not match: torn, damaged, or from another run.
std::optional<journal_range> decode_range(std::span<const std::byte> record, std::uint64_t nonce);

// The digest over the new checksums that tells a completed run's ranges from any other state.
std::uint64_t new_contents_digest(std::span<const journal_range> ranges, std::uint64_t nonce);

}  // namespace arcpatch
