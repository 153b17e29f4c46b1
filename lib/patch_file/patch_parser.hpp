#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest_format.hpp"
#include "patch_file/data_digest.hpp"
#include "patch_file/patch_format.hpp"
#include "platform/file.hpp"

// The proof of a patch file, before anything is decoded from it: every byte against the
// trailer's digest, then every count and size against the format's limits before anything is
// allocated for it, then the frames against the entries they must cover. Each refusal says what
// is wrong, with the numbers that show it.
namespace arcpatch::patch_file {

struct patch_entry {
  std::int32_t index = 0;
  bool in_place = false;  // a movie, written over its old data; otherwise appended
  bool solid = false;     // coded in the solid stream with the other solid entries
  std::int64_t old_size = 0;
  std::int64_t new_size = 0;
  data_digest::value old_digest{};
  data_digest::value new_digest{};
  // The patch's bytes for it: those of its own frames, or a solid entry's share of its solid
  // frame, in proportion to its size.
  std::int64_t coded_size = 0;
  std::int64_t old_offset = 0;  // where the old data lay in the archive it was made from
  // Of a patch made for several releases, once patch_reader::take_release chose one: the name
  // of the release whose old data it is; empty for a patch made for one archive.
  std::string release;
};

// What a patch says of itself, as its header and entry table give it.
struct patch_summary {
  std::string file;  // as messages name it
  std::int64_t length = 0;
  patch_header header;
  std::vector<patch_entry> entries;  // in index order
  // The releases it was made for, the first the header's archive, each with the old data of
  // every entry (the first's as the entry table held it); empty for a patch of one archive.
  std::vector<release_fields> releases;
  // The manifest of the archive it was made from, when it carries one (made with it).
  std::optional<manifest::manifest> base_manifest;
  // The digest over every byte of the file, which the trailer ends with: the patch's identity.
  data_digest::value file_digest{};
};

// A frame as the frame table gives it.
struct frame_info {
  frame_record_fields record;
  std::int64_t offset = 0;  // of its coded bytes in the file
};

// Where each entry's frames lie in the frame table.
struct frames_of_entry {
  std::uint32_t first_new = 0;
  std::uint32_t new_count = 0;
  std::uint32_t first_overwritten = 0;
  std::uint32_t overwritten_count = 0;
  std::uint32_t solid_frame = 0;           // for a solid entry
  std::int64_t offset_in_solid_frame = 0;  // where its data starts in that frame's content
};

// A patch file that passed every check, with the tables that say where its data lies.
struct proven_patch {
  patch_summary summary;
  std::vector<frame_info> frames;
  std::vector<frames_of_entry> entry_frames;  // one for each entry, in the entry table's order
  // Of a patch for releases, for each entry: each release's variant of its old data, and the
  // frames of each variant (the first is entry_frames'). Empty for a patch of one archive.
  std::vector<std::vector<std::uint8_t>> variants;
  std::vector<std::vector<frames_of_entry>> variant_frames;
};

// Throws arcpatch::failure naming the file when it is not a sound patch.
proven_patch prove_patch(platform::file& file);

}  // namespace arcpatch::patch_file
