#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

// Patch files as docs/patch-format.md lays them out, read and written here byte by byte apart
// from the tool's own code: to check what the tool writes, and to make the hostile files it must
// refuse.
namespace arcpatch::testing {

using digest128 = std::array<std::byte, 16>;

// XXH3-128 in its canonical form, as the format stores it.
digest128 xxh128(const bytes& data);
// The same of `length` zero bytes, digested in pieces: for data too large to hold.
digest128 xxh128_of_zeros(std::uint64_t length);
// A zstd frame, as RFC 8878 lays it out, that decodes to `content_size` zero bytes: runs of 128
// KiB, four bytes each, so that a patch of gigabytes of new data takes a few kilobytes.
bytes zero_frame(std::uint32_t content_size);
// A zstd frame that holds `content` as it is, in raw blocks: any data, coded by hand.
bytes raw_frame(const bytes& content);
// XXH3-64 of the archive's entry count and skip block: what the patch calls its fingerprint.
std::uint64_t archive_fingerprint(const bytes& archive);

struct model_entry {
  std::uint32_t index = 0;
  std::uint32_t flags = 0;  // 1: in place, 2: solid
  std::uint32_t old_size = 0;
  std::uint32_t new_size = 0;
  digest128 old_digest{};
  digest128 new_digest{};
  std::uint32_t old_offset = 0;
};

struct model_frame {
  std::uint8_t kind = 0;  // 1 solid, 2 new data, 3 overwritten data
  std::uint32_t subject = 0;
  std::uint32_t content_size = 0;
  std::uint32_t reference_offset = 0;
  std::uint32_t reference_length = 0;
  bytes coded;
  std::uint32_t reserved = 0;  // the three bytes after the kind
};

// One release of a patch made for several (header flag 2): release 0's old data is the entry
// table's, and only the later releases' is written.
struct model_old_data {
  std::uint32_t old_size = 0;
  std::uint32_t old_offset = 0;
  digest128 old_digest{};
};

struct model_release {
  std::uint64_t fingerprint = 0;
  std::string name;
  std::string description;
  std::vector<model_old_data> old_data;  // one for each entry of the table
  std::uint32_t reserved = 0;
};

// The release block, which ends the header of a patch with flag 2.
bytes write_release_block(const std::vector<model_release>& releases);

struct model_patch {
  std::uint32_t version = 1;
  std::uint32_t archive_entry_count = 0;
  std::uint32_t flags = 0;  // 1: the movies' overwritten data is left out
  std::uint64_t fingerprint = 0;
  std::string archive_name;
  std::string description;
  std::string made_by;
  std::vector<model_entry> entries;
  std::vector<model_frame> frames;
  bytes release_block;  // after the texts, in header_bytes; empty without flag 2
};

// The file's bytes, with its digest.
bytes write_patch(const model_patch& patch);
// The fields of a patch file's bytes, which must be laid out soundly.
model_patch read_patch(const bytes& file);
// Writes the digest of everything before it into the last 16 bytes.
void reseal(bytes& file);

}  // namespace arcpatch::testing
