#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_file.hpp"
#include "manifest/manifest_format.hpp"

namespace arcpatch::manifest {

// An entry whose data in the archive is not the release's.
struct differing_entry {
  std::int32_t index = 0;
  bool in_archive = true;  // false: the archive has no such entry
  bool readable = true;    // false: its record points outside the data area
  std::int64_t size = 0;   // its record's size in the archive
  bool in_release = true;  // false: the release had no such entry
  std::int64_t release_size = 0;
};

struct release_comparison {
  std::string file;   // the manifest, as messages name it
  std::string label;  // "v1.1 (Steam store)": see release_label
  manifest release;
  // Whether the release's entry count and skip block are the archive's.
  bool same_layout = true;
  std::vector<differing_entry> differing;  // in index order
  // Of a patch's manifest: the patch's new data of each entry it changes (index, size, digest),
  // and the entries that hold it, which count as the release's.
  std::vector<std::tuple<std::int32_t, std::int64_t, patch_file::data_digest::value>> new_data;
  std::vector<std::int32_t> patched;
  // The entries compared: the larger of the two entry counts.
  std::int32_t compared = 0;

  bool matches() const { return same_layout && differing.empty(); }
};

struct verification {
  std::int32_t entry_count = 0;
  std::int64_t unreferenced = 0;             // bytes of the data area that no sound record covers
  std::vector<std::int64_t> sizes;           // each entry's record size, in index order
  std::vector<release_comparison> releases;  // in the order the manifests were given
  std::size_t closest = 0;  // the one that matches, or differs least; the first of equals
};

struct verify_settings {
  std::filesystem::path archive;
  std::vector<std::filesystem::path> manifests;  // at least one
  std::function<int()> stop_requested;
};

class verify_observer : public output_guard {
 public:
  // Every manifest is sound and the table too: `bytes` bytes of entry data are read now, `read`
  // of them so far.
  virtual void reading(std::int64_t /*read*/, std::int64_t /*bytes*/) {}
};

// How messages name a release: the manifest's file name without its folder and extension, then
// its description in brackets when it has one.
std::string release_label(const std::filesystem::path& manifest, const std::string& description);

// Reads and proves the manifest at `path`, at most MAX_MANIFEST_BYTES of it, or the patch file
// there and the manifest it carries, with the new data of the patch's entries.
release_comparison read_release(const std::filesystem::path& path);

// Compares the archive with each manifest, every entry read once. The archive is opened
// read-only under the shared lock and never changes; each manifest is proven before it is read.
verification verify_archive(const verify_settings& settings, verify_observer& observer);

}  // namespace arcpatch::manifest
