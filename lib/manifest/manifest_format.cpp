/*
 * Writes a manifest to bytes and reads it back: a fixed header, three texts, one record for each
 * entry, and a digest of all that comes before it. Both directions take the header's offsets from
 * header_at and must agree on the order of the texts and the layout of a record. Reading goes
 * through `proof`, which throws at the first thing that does not hold. The order of its checks
 * matters, because each makes the reads after it possible: the length first, then magic, version
 * and digest, and only then the counts and texts.
 */
#include "manifest/manifest_format.hpp"

#include <algorithm>

#include "archive/byte_order.hpp"
#include "common/failure.hpp"
#include "patch_file/patch_format.hpp"

namespace arcpatch::manifest {
namespace {

// Where the header's fixed fields lie, after the 8 bytes of the magic.
namespace header_at {
// Each offset is the one before plus that field's width: the 8-byte fingerprint at 24 puts the
// archive length at 32, and the 2-byte name length at 40 puts the next at 42. Moving one changes
// the file format.
constexpr std::size_t VERSION = 8;
// Counts the whole header, texts included, not just the fixed part.
constexpr std::size_t HEADER_BYTES = 12;
constexpr std::size_t ENTRY_COUNT = 16;
constexpr std::size_t FLAGS = 20;
constexpr std::size_t FINGERPRINT = 24;
constexpr std::size_t ARCHIVE_LENGTH = 32;
constexpr std::size_t NAME_BYTES = 40;
constexpr std::size_t DESCRIPTION_BYTES = 42;
constexpr std::size_t MADE_BY_BYTES = 44;
constexpr std::size_t RESERVED = 46;
}  // namespace header_at

static_assert(header_at::VERSION == MANIFEST_MAGIC.size() &&
                  header_at::RESERVED + 2 == HEADER_FIXED_BYTES,
              "the fixed fields fill the header between the magic and the texts");

// Writes neither a length nor a terminator; the header's length fields are all that separates one
// text from the next.
void put_text(std::vector<std::byte>& out, const std::string& text) {
  auto bytes = std::as_bytes(std::span(text));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A reader that refuses, naming the file, whatever does not hold.
class proof {
 public:
  // Keeps a view of the bytes and a reference to the file name, so both must outlive it.
  proof(std::span<const std::byte> bytes, const std::string& file) : bytes_(bytes), file_(file) {}

  // `what` is built by the caller even when the check holds, so the message may only use values
  // that can be read at that point.
  void require(bool holds, const std::string& what) const {
    if (!holds) throw failure(file_, "is not a sound manifest: " + what);
  }
  // These loads do not check `at`. The caller must first have proved that the field lies within
  // the bytes, as parse_manifest does with its length checks.
  std::uint16_t u16(std::size_t at) const { return load_le16(&bytes_[at]); }
  std::uint32_t u32(std::size_t at) const { return load_le32(&bytes_[at]); }
  std::uint64_t u64(std::size_t at) const { return load_le64(&bytes_[at]); }

  // The text of `length` bytes at `at`, printable UTF-8 as -t and --verify print it.
  std::string text(std::size_t at, std::size_t length, std::size_t least, std::size_t most,
                   const char* what) const {
    require(length >= least && length <= most, std::string(what) + " is " + std::to_string(length) +
                                                   " bytes, outside " + std::to_string(least) +
                                                   " to " + std::to_string(most));
    // An empty text is fine here: the trailer follows the texts, so `at` is still a valid index
    // when `length` is 0.
    std::string value(reinterpret_cast<const char*>(&bytes_[at]), length);
    require(patch_file::printable_utf8(value),
            std::string(what) + " is not UTF-8 without control characters");
    return value;
  }

 private:
  std::span<const std::byte> bytes_;
  const std::string& file_;
};

// Needs at least TRAILER_BYTES bytes, or the subtraction would wrap round; parse_manifest checks
// that first. The trailer itself is not covered by the digest it holds.
void check_digest(const proof& is, std::span<const std::byte> bytes) {
  std::span<const std::byte> covered = bytes.first(bytes.size() - TRAILER_BYTES);
  is.require(patch_file::digest_of_data(covered) == patch_file::get_digest(&bytes[covered.size()]),
             "its digest does not match its bytes (it is damaged or cut short)");
}

}  // namespace

// The sizes are narrowed to their fields without a check, so the caller must keep to the limits
// that parse_manifest enforces, such as those on text lengths and the number of entries.
std::vector<std::byte> encode_manifest(const manifest& made) {
  // The vector starts as zeros, which is what leaves the reserved field at 0, as parse_manifest
  // requires.
  std::vector<std::byte> out(HEADER_FIXED_BYTES);
  std::copy(MANIFEST_MAGIC.begin(), MANIFEST_MAGIC.end(), out.begin());
  // With a name of 10 bytes, no description and a version text of 5, this is 48 + 10 + 0 + 5 = 63.
  std::size_t header_bytes =
      HEADER_FIXED_BYTES + made.archive_name.size() + made.description.size() + made.made_by.size();
  store_le32(&out[header_at::VERSION], MANIFEST_VERSION);
  store_le32(&out[header_at::HEADER_BYTES], static_cast<std::uint32_t>(header_bytes));
  store_le32(&out[header_at::ENTRY_COUNT], static_cast<std::uint32_t>(made.entries.size()));
  store_le32(&out[header_at::FLAGS], 0);
  store_le64(&out[header_at::FINGERPRINT], made.fingerprint);
  store_le64(&out[header_at::ARCHIVE_LENGTH], static_cast<std::uint64_t>(made.archive_length));
  store_le16(&out[header_at::NAME_BYTES], static_cast<std::uint16_t>(made.archive_name.size()));
  store_le16(&out[header_at::DESCRIPTION_BYTES],
             static_cast<std::uint16_t>(made.description.size()));
  store_le16(&out[header_at::MADE_BY_BYTES], static_cast<std::uint16_t>(made.made_by.size()));
  // parse_manifest reads the texts in this same order: name, description, version.
  put_text(out, made.archive_name);
  put_text(out, made.description);
  put_text(out, made.made_by);
  for (const manifest_entry& entry : made.entries) {
    // The size takes the first 4 bytes and the digest starts at byte 4.
    std::array<std::byte, ENTRY_RECORD_BYTES> record{};
    store_le32(&record[0], static_cast<std::uint32_t>(entry.size));
    patch_file::put_digest(&record[4], entry.digest);
    out.insert(out.end(), record.begin(), record.end());
  }
  // Taken once everything else is in place, since a byte changed or added later would make the
  // digest fail on reading.
  patch_file::data_digest::value digest = patch_file::digest_of_data(out);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// The size is compared first, so a shorter start gives false and is not read past its end.
bool has_manifest_magic(std::span<const std::byte> start) {
  return start.size() >= MANIFEST_MAGIC.size() &&
         std::equal(MANIFEST_MAGIC.begin(), MANIFEST_MAGIC.end(), start.begin());
}

manifest parse_manifest(std::span<const std::byte> bytes, const std::string& file) {
  proof is(bytes, file);
  auto length = static_cast<std::int64_t>(bytes.size());
  // Comes before any field is read: it puts the whole fixed header within the bytes and leaves
  // room for the trailer.
  is.require(length >= static_cast<std::int64_t>(HEADER_FIXED_BYTES + TRAILER_BYTES),
             "it is " + std::to_string(length) + " bytes, shorter than a header and a trailer");
  is.require(has_manifest_magic(bytes), "it does not start with the manifest magic");
  // Checked before the digest, so a manifest of another format version is refused for its version
  // and not called damaged.
  std::uint32_t version = is.u32(header_at::VERSION);
  is.require(version == MANIFEST_VERSION,
             "its format version is " + std::to_string(version) + ", this arcpatch reads 1");
  // Comes before the digest, so that an overlong file is refused without being hashed.
  is.require(length <= MAX_MANIFEST_BYTES, "it is " + std::to_string(length) +
                                               " bytes, longer than any manifest (" +
                                               std::to_string(MAX_MANIFEST_BYTES) + ")");
  check_digest(is, bytes);
  // The limit on the count also bounds the memory reserved for the entries below.
  std::uint32_t count = is.u32(header_at::ENTRY_COUNT);
  is.require(count <= MAX_MANIFEST_ENTRIES,
             "its entry count " + std::to_string(count) + " is over 65536");
  std::uint32_t flags = is.u32(header_at::FLAGS);
  is.require(flags == 0, "its flags are " + std::to_string(flags) + ", where none is known");
  is.require(is.u16(header_at::RESERVED) == 0, "its reserved field is not 0");
  std::size_t name_bytes = is.u16(header_at::NAME_BYTES);
  std::size_t description_bytes = is.u16(header_at::DESCRIPTION_BYTES);
  std::size_t made_by_bytes = is.u16(header_at::MADE_BY_BYTES);
  // Three 16-bit lengths add at most 196605 to the fixed part, so the sum cannot overflow.
  std::size_t header_bytes = HEADER_FIXED_BYTES + name_bytes + description_bytes + made_by_bytes;
  is.require(is.u32(header_at::HEADER_BYTES) == header_bytes,
             "its header length " + std::to_string(is.u32(header_at::HEADER_BYTES)) +
                 " is not 48 and its texts (" + std::to_string(header_bytes) + ")");
  // Worked out in 64 bits from the count and the text lengths. Demanding the exact length, not
  // just enough bytes, refuses stray data before the trailer and keeps every later read of a text
  // or record within the bytes.
  std::int64_t expected = static_cast<std::int64_t>(header_bytes) +
                          std::int64_t{ENTRY_RECORD_BYTES} * count + TRAILER_BYTES;
  is.require(length == expected, "it is " + std::to_string(length) + " bytes, where its header " +
                                     "and " + std::to_string(count) + " entries make " +
                                     std::to_string(expected));
  manifest read;
  read.fingerprint = is.u64(header_at::FINGERPRINT);
  std::uint64_t archive_length = is.u64(header_at::ARCHIVE_LENGTH);
  // Checked while still unsigned: 2^63 would turn negative in the signed field.
  is.require(archive_length <= static_cast<std::uint64_t>(INT64_MAX),
             "its archive length is past 2^63 - 1");
  read.archive_length = static_cast<std::int64_t>(archive_length);
  // `at` moves past each text in turn and ends at the first entry record.
  std::size_t at = HEADER_FIXED_BYTES;
  read.archive_name = is.text(at, name_bytes, 1, MAX_NAME_BYTES, "the archive's name");
  at += name_bytes;
  // The description alone may be empty; the name and the version text need at least 1 byte.
  read.description = is.text(at, description_bytes, 0, MAX_DESCRIPTION_BYTES, "the description");
  at += description_bytes;
  read.made_by = is.text(at, made_by_bytes, 1, MAX_VERSION_BYTES, "the version that made it");
  at += made_by_bytes;
  read.entries.reserve(count);
  for (std::uint32_t index = 0; index < count; ++index, at += ENTRY_RECORD_BYTES) {
    std::uint32_t size = is.u32(at);
    // The field can hold up to 2^32 - 1, so a size of 2147483648 is read correctly and then
    // refused.
    is.require(size <= MAX_ENTRY_SIZE, "entry " + std::to_string(index) + "'s size " +
                                           std::to_string(size) + " is over 2^31 - 1");
    read.entries.push_back({size, patch_file::get_digest(&bytes[at + 4])});
  }
  return read;
}

}  // namespace arcpatch::manifest
