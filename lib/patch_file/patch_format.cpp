/*
 * Converts the patch file's records to bytes and back, and tests the texts its header carries.
 * Each encoder places fields at fixed little-endian offsets, and its decoder, where there is one,
 * reads the same offsets, so the two must change together. The decoders take spans of exactly one
 * record and judge no value: unknown flags, kinds or reserved bytes come back as stored for the
 * caller to check. For a patch for several releases, encode_releases runs first, since its result
 * is the release_block that encode_header appends. No state is kept between calls.
 */
#include "patch_file/patch_format.hpp"

#include <zstd.h>
#include <algorithm>

#include "archive/byte_order.hpp"

namespace arcpatch::patch_file {
namespace {

// For input this large zstd's bound is the size plus a 256th of it: 8388608 + 32768 = 8421376
// bytes.
static_assert(MAX_CODED_FRAME == ZSTD_COMPRESSBOUND(MAX_FRAME_CONTENT),
              "a frame that zstd could not compress still fits");
// The fit is exact: 8 MiB + 8 MiB is 16 MiB, or 1 << 24. Raising either limit means raising
// MAX_WINDOW_LOG too.
static_assert(MAX_FRAME_CONTENT + MAX_REFERENCE <= std::int64_t{1} << MAX_WINDOW_LOG,
              "a frame's window covers its reference and its content");

// Where the header's fixed fields lie, after the 8 bytes of the magic.
namespace header_at {
constexpr std::size_t VERSION = 8;
constexpr std::size_t HEADER_BYTES = 12;
constexpr std::size_t ENTRY_COUNT = 16;
constexpr std::size_t FLAGS = 20;
constexpr std::size_t FINGERPRINT = 24;
constexpr std::size_t NAME_BYTES = 32;
constexpr std::size_t DESCRIPTION_BYTES = 34;
constexpr std::size_t MADE_BY_BYTES = 36;
constexpr std::size_t RESERVED = 38;
}  // namespace header_at

// This ties down both ends, 8 bytes of magic and 38 + 2 = 40. An overlap between two fields in the
// middle would not be noticed here.
static_assert(header_at::VERSION == PATCH_MAGIC.size() &&
                  header_at::RESERVED + 2 == HEADER_FIXED_BYTES,
              "the fixed fields fill the header between the magic and the texts");

}  // namespace

void put_digest(std::byte* at, const data_digest::value& digest) {
  std::copy(digest.begin(), digest.end(), at);
}

data_digest::value get_digest(const std::byte* at) {
  data_digest::value digest{};
  std::copy(at, at + digest.size(), digest.begin());
  return digest;
}

// The high half of each byte comes first, so 0x1A becomes "1a"; an empty span gives an empty
// string.
std::string hex_of(std::span<const std::byte> bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (std::byte b : bytes) {
    auto bits = std::to_integer<unsigned>(b);
    text += digits[bits >> 4];
    text += digits[bits & 0xF];
  }
  return text;
}

// The length fields are derived from the strings, and header.header_bytes is ignored. The manifest
// goes in only when its flag is set, but release_block is appended whatever the flags say, so it
// must be empty without patch_for_releases. Text sizes are narrowed to 16 bits, which is why the
// texts must be within their limits beforehand.
std::string encode_header(const patch_header& header) {
  std::array<std::byte, HEADER_FIXED_BYTES> fixed{};
  std::copy(PATCH_MAGIC.begin(), PATCH_MAGIC.end(), fixed.begin());
  std::string manifest;
  if ((header.flags & patch_with_manifest) != 0) {
    manifest.resize(MANIFEST_LENGTH_BYTES);
    store_le32(reinterpret_cast<std::byte*>(manifest.data()),
               static_cast<std::uint32_t>(header.manifest_block.size()));
    manifest += header.manifest_block;
  }
  // Covers everything up to the first coded frame. A 10-byte name and a 5-byte made_by with
  // nothing else give 40 + 10 + 5 = 55.
  std::size_t total = HEADER_FIXED_BYTES + header.archive_name.size() + header.description.size() +
                      header.made_by.size() + manifest.size() + header.release_block.size();
  store_le32(&fixed[header_at::VERSION], header.version);
  store_le32(&fixed[header_at::HEADER_BYTES], static_cast<std::uint32_t>(total));
  store_le32(&fixed[header_at::ENTRY_COUNT], header.archive_entry_count);
  store_le32(&fixed[header_at::FLAGS], header.flags);
  store_le64(&fixed[header_at::FINGERPRINT], header.archive_fingerprint);
  store_le16(&fixed[header_at::NAME_BYTES], static_cast<std::uint16_t>(header.archive_name.size()));
  store_le16(&fixed[header_at::DESCRIPTION_BYTES],
             static_cast<std::uint16_t>(header.description.size()));
  store_le16(&fixed[header_at::MADE_BY_BYTES], static_cast<std::uint16_t>(header.made_by.size()));
  std::string bytes(reinterpret_cast<const char*>(fixed.data()), fixed.size());
  return bytes + header.archive_name + header.description + header.made_by + manifest +
         header.release_block;
}

// All release records with their texts come first, then the old data, release by release. Two
// releases with 3-byte names, no descriptions and 5 entries take 4 + 2 * (16 + 3) + 5 * 24 = 162
// bytes.
std::string encode_releases(const std::vector<release_fields>& releases) {
  std::string block(RELEASE_COUNT_BYTES, '\0');
  store_le32(reinterpret_cast<std::byte*>(block.data()),
             static_cast<std::uint32_t>(releases.size()));
  for (const release_fields& release : releases) {
    // Bytes 12 to 15 are not assigned below and stay zero.
    std::array<std::byte, RELEASE_RECORD_BYTES> record{};
    store_le64(&record[0], release.fingerprint);
    store_le16(&record[8], static_cast<std::uint16_t>(release.name.size()));
    store_le16(&record[10], static_cast<std::uint16_t>(release.description.size()));
    block.append(reinterpret_cast<const char*>(record.data()), record.size());
    block += release.name + release.description;
  }
  // Starts at 1 because the entry table already holds the first release's old data. No count is
  // written, so each release needs one item per entry, in the entry table's order.
  for (std::size_t r = 1; r < releases.size(); ++r) {
    for (const release_old_data& old : releases[r].old_data) {
      std::array<std::byte, RELEASE_OLD_DATA_BYTES> record{};
      store_le32(&record[0], old.old_size);
      store_le32(&record[4], old.old_offset);
      put_digest(&record[8], old.old_digest);
      block.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
  }
  return block;
}

// `releases` must not be empty, as front() is taken unchecked. Entries are paired by position, and
// the offset is left out: the same data lying elsewhere is not other data.
std::int64_t entries_with_other_old_data(const std::vector<release_fields>& releases,
                                         const release_fields& release) {
  std::int64_t count = 0;
  const std::vector<release_old_data>& first = releases.front().old_data;
  for (std::size_t i = 0; i < release.old_data.size() && i < first.size(); ++i) {
    if (release.old_data[i].old_size != first[i].old_size ||
        release.old_data[i].old_digest != first[i].old_digest) {
      ++count;
    }
  }
  return count;
}

// Old data A, B, A, C gives variants 0, 1, 0, 2. Offsets play no part, so data that merely moved
// shares a variant.
std::vector<std::uint8_t> release_variants(const std::vector<release_old_data>& of_entry) {
  std::vector<std::uint8_t> variants(of_entry.size());
  std::uint8_t next = 0;
  for (std::size_t r = 0; r < of_entry.size(); ++r) {
    auto same = [&](std::size_t earlier) {
      return of_entry[earlier].old_size == of_entry[r].old_size &&
             of_entry[earlier].old_digest == of_entry[r].old_digest;
    };
    // Finds the first earlier release with equal old data. Its variant is already set, because
    // releases are numbered in ascending order.
    std::size_t earlier = 0;
    while (earlier < r && !same(earlier)) ++earlier;
    variants[r] = earlier < r ? variants[earlier] : next++;
  }
  return variants;
}

header_fixed_fields decode_header_fixed(std::span<const std::byte, HEADER_FIXED_BYTES> bytes) {
  header_fixed_fields fields;
  fields.version = load_le32(&bytes[header_at::VERSION]);
  fields.header_bytes = load_le32(&bytes[header_at::HEADER_BYTES]);
  fields.archive_entry_count = load_le32(&bytes[header_at::ENTRY_COUNT]);
  fields.flags = load_le32(&bytes[header_at::FLAGS]);
  fields.archive_fingerprint = load_le64(&bytes[header_at::FINGERPRINT]);
  fields.name_bytes = load_le16(&bytes[header_at::NAME_BYTES]);
  fields.description_bytes = load_le16(&bytes[header_at::DESCRIPTION_BYTES]);
  fields.made_by_bytes = load_le16(&bytes[header_at::MADE_BY_BYTES]);
  fields.reserved = load_le16(&bytes[header_at::RESERVED]);
  return fields;
}

std::array<std::byte, ENTRY_RECORD_BYTES> encode_entry(const entry_record_fields& entry) {
  std::array<std::byte, ENTRY_RECORD_BYTES> bytes{};
  store_le32(&bytes[0], entry.index);
  store_le32(&bytes[4], entry.flags);
  store_le32(&bytes[8], entry.old_size);
  store_le32(&bytes[12], entry.new_size);
  put_digest(&bytes[16], entry.old_digest);
  put_digest(&bytes[32], entry.new_digest);
  store_le32(&bytes[48], entry.old_offset);
  return bytes;
}

// The values fill the struct by position. Swapping two members of the same type in
// entry_record_fields, such as the digests, would still compile but mix them up.
entry_record_fields decode_entry(std::span<const std::byte, ENTRY_RECORD_BYTES> bytes) {
  return {load_le32(&bytes[0]),  load_le32(&bytes[4]),   load_le32(&bytes[8]),
          load_le32(&bytes[12]), get_digest(&bytes[16]), get_digest(&bytes[32]),
          load_le32(&bytes[48])};
}

std::array<std::byte, FRAME_RECORD_BYTES> encode_frame(const frame_record_fields& frame) {
  std::array<std::byte, FRAME_RECORD_BYTES> bytes{};
  bytes[0] = std::byte{frame.kind};
  bytes[1] = std::byte{frame.variant};
  // Reserved bytes are written as given and read back by decode_frame, so a reader can see a
  // nonzero one.
  for (std::size_t i = 0; i < frame.reserved.size(); ++i)
    bytes[2 + i] = std::byte{frame.reserved[i]};
  store_le32(&bytes[4], frame.subject);
  store_le32(&bytes[8], frame.content_size);
  store_le32(&bytes[12], frame.coded_size);
  store_le32(&bytes[16], frame.reference_offset);
  store_le32(&bytes[20], frame.reference_length);
  return bytes;
}

frame_record_fields decode_frame(std::span<const std::byte, FRAME_RECORD_BYTES> bytes) {
  frame_record_fields frame;
  // Kept as a raw number, not a frame_kind, so a value outside the enum reaches the caller intact.
  frame.kind = std::to_integer<std::uint8_t>(bytes[0]);
  frame.variant = std::to_integer<std::uint8_t>(bytes[1]);
  for (std::size_t i = 0; i < frame.reserved.size(); ++i) {
    frame.reserved[i] = std::to_integer<std::uint8_t>(bytes[2 + i]);
  }
  frame.subject = load_le32(&bytes[4]);
  frame.content_size = load_le32(&bytes[8]);
  frame.coded_size = load_le32(&bytes[12]);
  frame.reference_offset = load_le32(&bytes[16]);
  frame.reference_length = load_le32(&bytes[20]);
  return frame;
}

// Stops short of the digest because these 16 bytes are themselves digested: patch_output::finish
// writes them through the digest, then appends the result.
std::array<std::byte, TRAILER_BYTES - 16> encode_trailer_counts(const patch_trailer& trailer) {
  std::array<std::byte, TRAILER_BYTES - 16> bytes{};
  store_le32(&bytes[0], trailer.entry_count);
  store_le32(&bytes[4], trailer.frame_count);
  store_le64(&bytes[8], trailer.data_bytes);
  return bytes;
}

patch_trailer decode_trailer(std::span<const std::byte, TRAILER_BYTES> bytes) {
  return {load_le32(&bytes[0]), load_le32(&bytes[4]), load_le64(&bytes[8]), get_digest(&bytes[16])};
}

bool has_patch_magic(std::span<const std::byte> start) {
  // The size test comes first so that a file shorter than the magic is not read past its end.
  return start.size() >= PATCH_MAGIC.size() &&
         std::equal(PATCH_MAGIC.begin(), PATCH_MAGIC.end(), start.begin());
}

// Well-formed UTF-8 in the shortest form, without surrogates, and no C0 or C1 control and no
// DEL: nothing a terminal would act on.
bool printable_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    // 0x80 to 0xBF cannot begin a character, 0xC0 and 0xC1 could only begin overlong forms, and
    // anything above 0xF4 lies beyond U+10FFFF; all of these get length 0.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size()) return false;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
    // AC the code goes 0x2, 0x82, 0x20AC.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by length, with slot 0 as padding. E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong; F4 90 80 80 gives 0x110000 and is refused as too large.
    constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    // Tested on the decoded code, so a C1 control written in two bytes, such as C2 9B, is caught.
    // Tab and newline are refused too.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    at += length;
  }
  // An empty text gets here without entering the loop and is accepted.
  return true;
}

}  // namespace arcpatch::patch_file
