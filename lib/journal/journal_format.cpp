/*
 * Turns the journal's header and range records into fixed little-endian bytes and back. Each
 * carries a checksum over the bytes before it, which decoding compares before it gives out any
 * field. The header's checksum uses a constant seed, while range records and the digest over their
 * new checksums use the run's nonce, so the header has to be decoded first.
 */
#include "journal/journal_format.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/byte_order.hpp"
#include "common/digest.hpp"

namespace arcpatch {
namespace {

constexpr std::array<char, 8> MAGIC = {'A', 'R', 'C', 'P', 'J', 'R', 'N', 'L'};
// The checksum takes the last 8 bytes of the sector, from 504, and covers everything before them,
// the unused zero bytes included.
constexpr std::size_t CHECKSUM_AT = JOURNAL_SECTOR - 8;
// The header's checksum has a fixed seed: the nonce it would mix in is one of its own fields.
constexpr std::uint64_t HEADER_SEED = 0x6172637061746368;  // "arcpatch"

// The low half goes first, so 0x0000000100000002 is stored as 02 00 00 00 01 00 00 00 on any
// processor.
void put64(std::byte* at, std::uint64_t value) {
  store_le32(at, static_cast<std::uint32_t>(value));
  store_le32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t get64(const std::byte* at) {
  return load_le32(at) | static_cast<std::uint64_t>(load_le32(at + 4)) << 32;
}

// Relies on the states being numbered without gaps from 0 and on compacted being the highest: a
// state added after it must be named here, or decode_header refuses its journals.
bool known_state(std::uint32_t state) {
  return state <= static_cast<std::uint32_t>(journal_state::compacted);
}

}  // namespace

header_sector encode_header(const journal_header& header) {
  header_sector sector{};
  std::memcpy(sector.data(), MAGIC.data(), MAGIC.size());
  std::byte* p = sector.data();
  store_le32(p + 8, header.version);
  store_le32(p + 12, static_cast<std::uint32_t>(header.state));
  put64(p + 16, header.nonce);
  put64(p + 24, header.archive_fingerprint);
  put64(p + 32, static_cast<std::uint64_t>(header.original_length));
  put64(p + 40, static_cast<std::uint64_t>(header.new_length));
  // This count takes four bytes, and the next field starts at 56: bytes 52 to 55 stay zero from
  // the sector's initialisation. The same goes for 100 to 103 after records_appended.
  store_le32(p + 48, header.range_count);
  put64(p + 56, static_cast<std::uint64_t>(header.section_length));
  put64(p + 64, header.section_checksum);
  put64(p + 72, header.new_digest);
  put64(p + 80, header.table_digest);
  put64(p + 88, header.appended_digest);
  store_le32(p + 96, header.records_appended ? 1 : 0);
  put64(p + 104, static_cast<std::uint64_t>(header.left_changed));
  // Must come last, as it digests the fields written above.
  put64(p + CHECKSUM_AT, digest_of(std::span(sector).first(CHECKSUM_AT), HEADER_SEED));
  return sector;
}

decoded_header decode_header(std::span<const std::byte> sector) {
  // The size is tested first, so the fixed offsets read below stay inside the span. A sector that
  // is too short counts as blank, just like one of zeros.
  if (sector.size() < static_cast<std::size_t>(JOURNAL_SECTOR) ||
      std::all_of(sector.begin(), sector.end(), [](std::byte b) { return b == std::byte{0}; })) {
    return {std::nullopt, true, {}};
  }
  const std::byte* p = sector.data();
  if (std::memcmp(p, MAGIC.data(), MAGIC.size()) != 0) {
    return {std::nullopt, false, "not an arcpatch journal: its first bytes are wrong"};
  }
  // Checked before the version, so that a damaged version number is reported as damage and not as
  // an unknown format.
  if (get64(p + CHECKSUM_AT) != digest_of(sector.first(CHECKSUM_AT), HEADER_SEED)) {
    return {std::nullopt, false, "its header is damaged: the checksum does not match"};
  }
  journal_header header;
  header.version = load_le32(p + 8);
  if (header.version != JOURNAL_VERSION && header.version != FIRST_JOURNAL_VERSION) {
    return {std::nullopt, false,
            "it is of format version " + std::to_string(header.version) +
                ", which this arcpatch does not know (it writes version " +
                std::to_string(JOURNAL_VERSION) + ")"};
  }
  // The number is checked while still an integer, so no value outside journal_state gets into the
  // header.
  std::uint32_t state = load_le32(p + 12);
  if (!known_state(state)) {
    return {std::nullopt, false, "its header names an unknown state " + std::to_string(state)};
  }
  header.state = static_cast<journal_state>(state);
  header.nonce = get64(p + 16);
  header.archive_fingerprint = get64(p + 24);
  header.original_length = static_cast<std::int64_t>(get64(p + 32));
  header.new_length = static_cast<std::int64_t>(get64(p + 40));
  header.range_count = load_le32(p + 48);
  header.section_length = static_cast<std::int64_t>(get64(p + 56));
  header.section_checksum = get64(p + 64);
  header.new_digest = get64(p + 72);
  header.table_digest = get64(p + 80);
  header.appended_digest = get64(p + 88);
  header.records_appended = load_le32(p + 96) == 1;
  header.left_changed = static_cast<std::int64_t>(get64(p + 104));
  return {header, false, {}};
}

range_record encode_range(const journal_range& range, std::uint64_t nonce) {
  range_record record{};
  std::byte* p = record.data();
  put64(p, static_cast<std::uint64_t>(range.offset));
  put64(p + 8, static_cast<std::uint64_t>(range.length));
  put64(p + 16, range.old_checksum);
  put64(p + 24, range.new_checksum);
  // The seed ties the record to its run: one left by an earlier run with another nonce fails the
  // comparison in decode_range.
  put64(p + 32, digest_of(std::span(record).first(32), nonce));
  return record;
}

std::optional<journal_range> decode_range(std::span<const std::byte> record, std::uint64_t nonce) {
  if (record.size() < RANGE_RECORD_BYTES) return std::nullopt;
  const std::byte* p = record.data();
  if (get64(p + 32) != digest_of(record.first(32), nonce)) return std::nullopt;
  // Only the checksum has been checked here. Whether the offset and length fit the archive is for
  // the caller to test, as load_section does.
  return journal_range{static_cast<std::int64_t>(get64(p)), static_cast<std::int64_t>(get64(p + 8)),
                       get64(p + 16), get64(p + 24)};
}

std::uint64_t new_contents_digest(std::span<const journal_range> ranges, std::uint64_t nonce) {
  // The checksums are laid out in record order, 8 bytes each, so the same ranges in another order
  // give another digest.
  std::vector<std::byte> checksums(ranges.size() * 8);
  for (std::size_t i = 0; i < ranges.size(); ++i) put64(&checksums[i * 8], ranges[i].new_checksum);
  return digest_of(checksums, nonce);
}

}  // namespace arcpatch
