#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patch_file/data_digest.hpp"

// The manifest file, as docs/manifest-format.md lays it out: a header that names the archive, one
// record of size and digest for each entry, and a trailer whose digest covers every byte before
// it. Its length follows from the header alone, and it is never more than MAX_MANIFEST_BYTES, so
// that a reader bounds what it reads before it believes anything of it.
namespace arcpatch::manifest {

inline constexpr std::array<std::byte, 8> MANIFEST_MAGIC = {
    std::byte{0x89}, std::byte{'A'},  std::byte{'P'},  std::byte{'M'},
    std::byte{'\r'}, std::byte{'\n'}, std::byte{0x1A}, std::byte{'\n'}};
inline constexpr std::uint32_t MANIFEST_VERSION = 1;

inline constexpr std::size_t HEADER_FIXED_BYTES = 48;
inline constexpr std::size_t ENTRY_RECORD_BYTES = 20;
inline constexpr std::size_t TRAILER_BYTES = 16;

inline constexpr std::size_t MAX_NAME_BYTES = 1024;
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 4096;
inline constexpr std::size_t MAX_VERSION_BYTES = 64;
inline constexpr std::uint32_t MAX_MANIFEST_ENTRIES = 65536;
inline constexpr std::int64_t MAX_ENTRY_SIZE = 0x7FFFFFFF;
inline constexpr std::int64_t MAX_MANIFEST_BYTES =
    HEADER_FIXED_BYTES + MAX_NAME_BYTES + MAX_DESCRIPTION_BYTES + MAX_VERSION_BYTES +
    ENTRY_RECORD_BYTES * std::int64_t{MAX_MANIFEST_ENTRIES} + TRAILER_BYTES;

struct manifest_entry {
  std::int64_t size = 0;
  patch_file::data_digest::value digest{};

  friend bool operator==(const manifest_entry&, const manifest_entry&) = default;
};

// What a manifest says of the release it was made from.
struct manifest {
  // Of the entry count and the skip block (archive_identity's fingerprint).
  std::uint64_t fingerprint = 0;
  std::int64_t archive_length = 0;
  std::string archive_name;  // the file name the release had, printable UTF-8
  std::string description;
  std::string made_by;                  // the arcpatch version that made it
  std::vector<manifest_entry> entries;  // one for each entry, in index order

  friend bool operator==(const manifest&, const manifest&) = default;
};

// The file's bytes, trailer and all; the texts and counts must be within their limits.
std::vector<std::byte> encode_manifest(const manifest& made);

// Whether the bytes start with the manifest magic.
bool has_manifest_magic(std::span<const std::byte> start);

// Proves the bytes a sound manifest: their length against the limits and the header, the magic
// and version, the digest over every byte, then every field. Throws arcpatch::failure about
// `file` with what is wrong.
manifest parse_manifest(std::span<const std::byte> bytes, const std::string& file);

}  // namespace arcpatch::manifest
