#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_layout.hpp"
#include "patch_file/data_digest.hpp"

// The patch file, as docs/patch-format.md lays it out: a header, the coded data, the entry table,
// the frame table and a trailer whose digest covers every byte before it. Every count and size
// has a limit here, so that a reader can bound its memory before it allocates anything.
namespace arcpatch::patch_file {

inline constexpr std::array<std::byte, 8> PATCH_MAGIC = {
    std::byte{0x89}, std::byte{'A'},  std::byte{'P'},  std::byte{'F'},
    std::byte{'\r'}, std::byte{'\n'}, std::byte{0x1A}, std::byte{'\n'}};
inline constexpr std::uint32_t FORMAT_VERSION = 1;

inline constexpr std::size_t HEADER_FIXED_BYTES = 40;
inline constexpr std::size_t ENTRY_RECORD_BYTES = 52;
inline constexpr std::size_t FRAME_RECORD_BYTES = 24;
inline constexpr std::size_t TRAILER_BYTES = 32;

inline constexpr std::size_t MAX_NAME_BYTES = 1024;
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 4096;
inline constexpr std::size_t MAX_VERSION_BYTES = 64;

inline constexpr std::int64_t MIB = std::int64_t{1} << 20;
// What one frame decodes to, and the stretch of reference data it may be coded against.
inline constexpr std::int64_t MAX_FRAME_CONTENT = 8 * MIB;
inline constexpr std::int64_t MAX_REFERENCE = 8 * MIB;
// zstd's window: a frame coded against a reference reaches back over it and its own content.
inline constexpr int MAX_WINDOW_LOG = 24;
// A solid frame has no reference, so it needs no window beyond its content.
inline constexpr int MAX_SOLID_WINDOW_LOG = 23;
// zstd's bound for 8 MiB that it cannot compress at all: the data with its block headers.
inline constexpr std::int64_t MAX_CODED_FRAME = MAX_FRAME_CONTENT + MAX_FRAME_CONTENT / 256;
inline constexpr std::uint32_t MAX_FRAMES = 131072;
inline constexpr std::int64_t MAX_ENTRY_SIZE = 0x7FFFFFFF;
// Entry offsets are 32-bit and never negative.
inline constexpr std::int64_t MAX_ENTRY_OFFSET = 0x7FFFFFFF;

enum entry_flags : std::uint32_t {
  // A movie: its new data goes over the old data where it lies, which the patch then also holds.
  entry_in_place = 1,
  // Its new data lies in the solid stream, coded with that of the other solid entries.
  entry_solid = 2,
};
inline constexpr std::uint32_t KNOWN_ENTRY_FLAGS = entry_in_place | entry_solid;

enum patch_flags : std::uint32_t {
  // Its movies' overwritten old data is left out (it has no overwritten_data frames): taking the
  // patch back needs the old bytes that an apply keeps beside the archive. Set only when an entry
  // goes in place; a patch without it carries the old data for a revert anywhere.
  patch_without_overwritten_data = 1,
  // Made for several releases of the archive: the header ends with the release block, which
  // holds each other release's old data of every entry, and frames name the old data they are
  // coded against.
  patch_for_releases = 2,
  // Carries the manifest of the archive it was made from (docs/manifest-format.md), after the
  // texts and before any release block, preceded by its length: what the archive was before
  // the patch, entry for entry.
  patch_with_manifest = 4,
};
inline constexpr std::uint32_t KNOWN_PATCH_FLAGS =
    patch_without_overwritten_data | patch_for_releases | patch_with_manifest;
inline constexpr std::size_t MANIFEST_LENGTH_BYTES = 4;

// The release block: the releases, the first being the archive the header names, whose old data
// is the entry table's.
inline constexpr std::uint32_t MIN_RELEASES = 2;
inline constexpr std::uint32_t MAX_RELEASES = 8;
inline constexpr std::size_t RELEASE_COUNT_BYTES = 4;
inline constexpr std::size_t RELEASE_RECORD_BYTES = 16;
inline constexpr std::size_t MAX_RELEASE_NAME_BYTES = 256;
inline constexpr std::size_t MAX_RELEASE_DESCRIPTION_BYTES = 1024;
inline constexpr std::size_t RELEASE_OLD_DATA_BYTES = 24;
// The largest release block: the most releases with the longest texts, and the old data of the
// most entries in every release after the first (about 11 MiB).
inline constexpr std::size_t MAX_RELEASE_BLOCK_BYTES =
    RELEASE_COUNT_BYTES +
    MAX_RELEASES * (RELEASE_RECORD_BYTES + MAX_RELEASE_NAME_BYTES + MAX_RELEASE_DESCRIPTION_BYTES) +
    (MAX_RELEASES - 1) * RELEASE_OLD_DATA_BYTES * std::size_t{MAX_ENTRIES};

enum class frame_kind : std::uint8_t {
  // The next members of the solid stream, whole, in the order of the entry table.
  solid = 1,
  // A stretch of one entry's new data, coded against a stretch of its old data or on its own.
  new_data = 2,
  // A stretch of the old data that an in-place entry's new data overwrites, coded against a
  // stretch of the new data or on its own: what taking the patch back puts there again.
  overwritten_data = 3,
};

struct patch_header {
  std::uint32_t version = FORMAT_VERSION;
  std::uint32_t header_bytes = 0;
  std::uint32_t archive_entry_count = 0;
  std::uint32_t flags = 0;  // patch_flags
  // Of the archive's entry count and skip block (archive_identity's fingerprint).
  std::uint64_t archive_fingerprint = 0;
  std::string archive_name;
  std::string description;
  std::string made_by;  // the arcpatch version that made it
  // With patch_with_manifest: the manifest's bytes, as the file holds them.
  std::string manifest_block;
  // With patch_for_releases: the release block, as encode_releases gives it.
  std::string release_block;

  // Whether a revert anywhere finds the old data its movies overwrote in the patch itself.
  bool carries_overwritten_data() const { return (flags & patch_without_overwritten_data) == 0; }
};

// The header's first HEADER_FIXED_BYTES as the file holds them, after the magic (which
// has_patch_magic checks): what a reader proves before it believes any of it.
struct header_fixed_fields {
  std::uint32_t version = 0;
  std::uint32_t header_bytes = 0;
  std::uint32_t archive_entry_count = 0;
  std::uint32_t flags = 0;
  std::uint64_t archive_fingerprint = 0;
  std::uint16_t name_bytes = 0;
  std::uint16_t description_bytes = 0;
  std::uint16_t made_by_bytes = 0;
  std::uint16_t reserved = 0;
};

// A digest as the files store it, in its canonical byte order, at `at`.
void put_digest(std::byte* at, const data_digest::value& digest);
data_digest::value get_digest(const std::byte* at);

struct entry_record_fields {
  std::uint32_t index = 0;
  std::uint32_t flags = 0;
  std::uint32_t old_size = 0;
  std::uint32_t new_size = 0;
  data_digest::value old_digest{};
  data_digest::value new_digest{};
  // Where the old data lies in the archive the patch was made from: where taking the patch back
  // points the entry again.
  std::uint32_t old_offset = 0;
};

struct frame_record_fields {
  std::uint8_t kind = 0;
  // Of a patch for releases, the old data a frame of its own is for: 0 the entry table's, else
  // the entry's variant of that number (see release_variants).
  std::uint8_t variant = 0;
  std::array<std::uint8_t, 2> reserved{};
  // The entry's position in the entry table; for a solid frame, how many members it holds.
  std::uint32_t subject = 0;
  std::uint32_t content_size = 0;
  std::uint32_t coded_size = 0;
  // Of the reference data: the entry's old data for new_data, its new data for
  // overwritten_data. A length of 0 (and offset 0) codes the frame on its own.
  std::uint32_t reference_offset = 0;
  std::uint32_t reference_length = 0;
};

struct patch_trailer {
  std::uint32_t entry_count = 0;
  std::uint32_t frame_count = 0;
  std::uint64_t data_bytes = 0;
  data_digest::value file_digest{};
};

// One release's old data of one entry, as the release block holds it.
struct release_old_data {
  std::uint32_t old_size = 0;
  std::uint32_t old_offset = 0;
  data_digest::value old_digest{};
};

// One release, as the release block holds it: what -t lists, and the old data of each entry of
// the entry table (empty for the first release, whose old data the entry table holds).
struct release_fields {
  // XXH3-64 of its entry table as it was and of its old data digests of the entries, in order:
  // what tells releases apart, which share their entry count and skip block.
  std::uint64_t fingerprint = 0;
  std::string name;
  std::string description;
  std::vector<release_old_data> old_data;
};

// The release block's bytes.
std::string encode_releases(const std::vector<release_fields>& releases);

// For each release, the number of the old data it shares with an earlier release (variant),
// counted in order of first appearance: release 0 has variant 0, each release whose old data
// differs in size or digest from every earlier one's takes the next number.
std::vector<std::uint8_t> release_variants(const std::vector<release_old_data>& of_entry);

// How many entries hold other old data in `release` than in the first of `releases`.
std::int64_t entries_with_other_old_data(const std::vector<release_fields>& releases,
                                         const release_fields& release);

// The header's bytes, header_bytes long; the texts must fit their limits.
std::string encode_header(const patch_header& header);
header_fixed_fields decode_header_fixed(std::span<const std::byte, HEADER_FIXED_BYTES> bytes);
std::array<std::byte, ENTRY_RECORD_BYTES> encode_entry(const entry_record_fields& entry);
entry_record_fields decode_entry(std::span<const std::byte, ENTRY_RECORD_BYTES> bytes);
std::array<std::byte, FRAME_RECORD_BYTES> encode_frame(const frame_record_fields& frame);
frame_record_fields decode_frame(std::span<const std::byte, FRAME_RECORD_BYTES> bytes);
// The trailer's first 16 bytes; its digest follows them.
std::array<std::byte, TRAILER_BYTES - 16> encode_trailer_counts(const patch_trailer& trailer);
patch_trailer decode_trailer(std::span<const std::byte, TRAILER_BYTES> bytes);

// Whether the file starts with the patch magic.
bool has_patch_magic(std::span<const std::byte> start);

// Whether `text` is UTF-8 with no control character: what the header's texts must be, since a
// listing prints them on a terminal.
bool printable_utf8(std::string_view text);

}  // namespace arcpatch::patch_file
