/*
 * Writes and reads patch files byte by byte, and makes the digests and zstd frames that go into
 * them. A file is a header of 40 bytes plus its texts and release block, then the frames' coded
 * data, the entry table, the frame table and a 32-byte trailer. write_patch stores the model's
 * values as given, even ones that contradict each other, and works out only lengths, counts and
 * the digest. read_patch finds the tables through the header's length and the trailer.
 */
#include "support/patch_file_model.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch::testing {
namespace {

// Least significant byte first. Bits beyond the width are dropped: 70000 written in 2 bytes reads
// back as 4464.
void put(bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

std::uint64_t get(const bytes& in, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > in.size()) throw std::out_of_range("past the end");
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  }
  return value;
}

void put_bytes(bytes& out, const void* data, std::size_t size) {
  auto* from = static_cast<const std::byte*>(data);
  out.insert(out.end(), from, from + size);
}

digest128 get_digest(const bytes& in, std::size_t at) {
  digest128 digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = in.at(at + i);
  return digest;
}

}  // namespace

digest128 xxh128(const bytes& data) {
  XXH128_canonical_t canonical{};
  // The canonical form fixes the byte order, so the digest is the same on every host.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(data.data(), data.size()));
  digest128 digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = std::byte{canonical.digest[i]};
  return digest;
}

// Streaming gives the same digest however the input is split, so a 1 MiB buffer serves for long
// inputs; a length of 0 digests the empty input.
digest128 xxh128_of_zeros(std::uint64_t length) {
  std::vector<unsigned char> zeros(std::size_t{1} << 20);
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  for (std::uint64_t at = 0; at < length;) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, zeros.size()));
    XXH3_128bits_update(state, zeros.data(), step);
    at += step;
  }
  XXH128_canonical_t canonical{};
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state));
  XXH3_freeState(state);
  digest128 digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = std::byte{canonical.digest[i]};
  return digest;
}

// Takes 9 bytes of frame header and 4 for each run: 300000 zero bytes become runs of 131072,
// 131072 and 37856, 21 bytes in all.
bytes zero_frame(std::uint32_t content_size) {
  constexpr std::uint32_t run = 128 << 10;
  bytes out;
  put(out, 0xFD2FB528, 4);
  put(out, 0xA0, 1);  // single segment, a 4-byte content size, no checksum, no dictionary
  put(out, content_size, 4);
  for (std::uint32_t at = 0; at < content_size; at += run) {
    std::uint32_t size = std::min(run, content_size - at);
    bool last = at + size == content_size;
    // Bit 0 marks the last block, bits 1 and 2 the type, the rest the size. In an RLE block that
    // is the decoded length, and the single byte that follows is repeated: a last run of 37856
    // gives 302851.
    put(out, (last ? 1u : 0u) | (1u << 1) | (size << 3), 3);  // an RLE block
    put(out, 0, 1);
  }
  return out;
}

bytes raw_frame(const bytes& content) {
  constexpr std::size_t block = 128 << 10;
  bytes out;
  put(out, 0xFD2FB528, 4);
  put(out, 0xA0, 1);
  put(out, content.size(), 4);
  std::size_t at = 0;
  // The body runs once even for empty content, as a frame needs a block marked last.
  do {
    std::size_t size = std::min(block, content.size() - at);
    bool last = at + size == content.size();
    put(out, (last ? 1u : 0u) | (size << 3), 3);  // a raw block
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
               content.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < content.size());
  return out;
}

// The hash covers the count and one 4-byte word per entry, 16 bytes for 3 entries, so changes to
// records or data leave it alone.
std::uint64_t archive_fingerprint(const bytes& archive) {
  std::size_t count = get(archive, 0, 4);
  return XXH3_64bits(archive.data(), 4 + 4 * count);
}

// The names and descriptions of all releases come before any old data, which follows release by
// release without a count of its own; its length has to match the entry table.
bytes write_release_block(const std::vector<model_release>& releases) {
  bytes out;
  put(out, releases.size(), 4);
  for (const model_release& release : releases) {
    put(out, release.fingerprint, 8);
    put(out, release.name.size(), 2);
    put(out, release.description.size(), 2);
    put(out, release.reserved, 4);
    put_bytes(out, release.name.data(), release.name.size());
    put_bytes(out, release.description.data(), release.description.size());
  }
  for (std::size_t r = 1; r < releases.size(); ++r) {
    for (const model_old_data& old : releases[r].old_data) {
      put(out, old.old_size, 4);
      put(out, old.old_offset, 4);
      put_bytes(out, old.old_digest.data(), 16);
    }
  }
  return out;
}

bytes write_patch(const model_patch& patch) {
  bytes out = byte_values({0x89, 'A', 'P', 'F', '\r', '\n', 0x1A, '\n'});
  put(out, patch.version, 4);
  std::size_t texts = patch.archive_name.size() + patch.description.size() + patch.made_by.size();
  // The header length counts its own 40 fixed bytes: with texts of 8 bytes and no release block it
  // is 48.
  put(out, 40 + texts + patch.release_block.size(), 4);
  put(out, patch.archive_entry_count, 4);
  put(out, patch.flags, 4);
  put(out, patch.fingerprint, 8);
  put(out, patch.archive_name.size(), 2);
  put(out, patch.description.size(), 2);
  put(out, patch.made_by.size(), 2);
  put(out, 0, 2);
  for (const std::string* text : {&patch.archive_name, &patch.description, &patch.made_by}) {
    put_bytes(out, text->data(), text->size());
  }
  out.insert(out.end(), patch.release_block.begin(), patch.release_block.end());
  // The sum goes into the trailer, where read_patch needs it to step over the data.
  std::uint64_t data_bytes = 0;
  for (const model_frame& frame : patch.frames) {
    out.insert(out.end(), frame.coded.begin(), frame.coded.end());
    data_bytes += frame.coded.size();
  }
  // An entry takes 52 bytes and a frame 24, the strides read_patch uses; a field added here must
  // be added there.
  for (const model_entry& entry : patch.entries) {
    put(out, entry.index, 4);
    put(out, entry.flags, 4);
    put(out, entry.old_size, 4);
    put(out, entry.new_size, 4);
    put_bytes(out, entry.old_digest.data(), 16);
    put_bytes(out, entry.new_digest.data(), 16);
    put(out, entry.old_offset, 4);
  }
  for (const model_frame& frame : patch.frames) {
    put(out, frame.kind, 1);
    put(out, frame.reserved, 3);
    put(out, frame.subject, 4);
    put(out, frame.content_size, 4);
    put(out, frame.coded.size(), 4);
    put(out, frame.reference_offset, 4);
    put(out, frame.reference_length, 4);
  }
  put(out, patch.entries.size(), 4);
  put(out, patch.frames.size(), 4);
  put(out, data_bytes, 8);
  // reseal digests all but the last 16 bytes, so that room must exist first and nothing may change
  // after.
  out.resize(out.size() + 16);
  reseal(out);
  return out;
}

model_patch read_patch(const bytes& file) {
  model_patch patch;
  patch.version = static_cast<std::uint32_t>(get(file, 8, 4));
  std::size_t header_bytes = get(file, 12, 4);
  patch.archive_entry_count = static_cast<std::uint32_t>(get(file, 16, 4));
  patch.flags = static_cast<std::uint32_t>(get(file, 20, 4));
  patch.fingerprint = get(file, 24, 8);
  std::size_t name = get(file, 32, 2);
  std::size_t description = get(file, 34, 2);
  std::size_t made_by = get(file, 36, 2);
  auto text = [&](std::size_t at, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(file.data()) + at, size);
  };
  patch.archive_name = text(40, name);
  patch.description = text(40 + name, description);
  patch.made_by = text(40 + name + description, made_by);
  std::size_t texts_end = 40 + name + description + made_by;
  patch.release_block.assign(file.begin() + static_cast<std::ptrdiff_t>(texts_end),
                             file.begin() + static_cast<std::ptrdiff_t>(header_bytes));
  std::size_t trailer = file.size() - 32;
  std::size_t entry_count = get(file, trailer, 4);
  std::size_t frame_count = get(file, trailer + 4, 4);
  // With a 48-byte header and 100 bytes of data the entries start at 148, and the frame table
  // after 2 entries at 252.
  std::size_t entries = header_bytes + get(file, trailer + 8, 8);
  std::size_t frames = entries + 52 * entry_count;
  for (std::size_t i = 0; i < entry_count; ++i) {
    std::size_t at = entries + 52 * i;
    patch.entries.push_back({static_cast<std::uint32_t>(get(file, at, 4)),
                             static_cast<std::uint32_t>(get(file, at + 4, 4)),
                             static_cast<std::uint32_t>(get(file, at + 8, 4)),
                             static_cast<std::uint32_t>(get(file, at + 12, 4)),
                             get_digest(file, at + 16), get_digest(file, at + 32),
                             static_cast<std::uint32_t>(get(file, at + 48, 4))});
  }
  // The frame table stores no positions: the data lies back to back in table order, so each start
  // is the sum of the sizes before it.
  std::size_t coded = header_bytes;
  for (std::size_t i = 0; i < frame_count; ++i) {
    std::size_t at = frames + 24 * i;
    model_frame frame;
    frame.kind = static_cast<std::uint8_t>(get(file, at, 1));
    frame.reserved = static_cast<std::uint32_t>(get(file, at + 1, 3));
    frame.subject = static_cast<std::uint32_t>(get(file, at + 4, 4));
    frame.content_size = static_cast<std::uint32_t>(get(file, at + 8, 4));
    std::size_t size = get(file, at + 12, 4);
    frame.reference_offset = static_cast<std::uint32_t>(get(file, at + 16, 4));
    frame.reference_length = static_cast<std::uint32_t>(get(file, at + 20, 4));
    frame.coded.assign(file.begin() + static_cast<std::ptrdiff_t>(coded),
                       file.begin() + static_cast<std::ptrdiff_t>(coded + size));
    coded += size;
    patch.frames.push_back(std::move(frame));
  }
  return patch;
}

// The file must have at least 16 bytes. Call this again after an edit to a finished file, or its
// digest no longer matches.
void reseal(bytes& file) {
  XXH128_canonical_t canonical{};
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(file.data(), file.size() - 16));
  for (std::size_t i = 0; i < 16; ++i) file[file.size() - 16 + i] = std::byte{canonical.digest[i]};
}

}  // namespace arcpatch::testing
