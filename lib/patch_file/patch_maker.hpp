#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "archive/archive_file.hpp"
#include "patch_file/release_scan.hpp"
#include "patch_run/replacements.hpp"

namespace arcpatch::patch_file {

struct make_settings {
  std::filesystem::path archive;
  std::filesystem::path replacement_directory;  // empty: the working directory
  std::filesystem::path patch;                  // the file to write
  std::string description;                      // printable UTF-8, at most 4096 bytes
  std::string made_by;                          // the arcpatch version
  bool force = false;                           // replace a file that exists under the name
  // Whether the patch carries the old bytes its movies overwrite, for a revert anywhere; without
  // them only the copy it was applied to can take it back, from the bytes kept there.
  bool revertible = false;
  // Other releases of the archive that the patch is made for as well: each entry's old data in
  // each of them is recorded, and its new data coded against each distinct old data.
  std::vector<release_source> releases;
  // Whether the patch carries the manifest of the archive, so that a verify against the patch
  // tells an archive that differs only where the patch put its new data.
  bool with_manifest = false;
  // Asked between the steps of the making: the number of a signal that asks it to stop, or 0
  // to go on. Never asked once the patch is being put in place.
  std::function<int()> stop_requested;
};

struct made_patch {
  std::string name;  // as messages name the patch
  std::size_t entries = 0;
  std::int64_t bytes = 0;
};

// What making a patch tells its caller as it goes, from the opening of the archive on.
class make_observer : public output_guard {
 public:
  // The archive's table is sound; this many replacement files were found, and each is read now.
  virtual void making_started(std::size_t /*replacements*/) {}
  // The replacement holds its entry's data already: the patch leaves it out.
  virtual void left_out(const replacement& /*source*/) {}
  // The replacement differs from its entry and goes into the patch, in place or appended.
  virtual void added(const replacement& /*source*/, bool /*in_place*/) {}
  // The old data of every entry in the other release `release` is recorded, as in `releases`
  // (the archive's first).
  virtual void release_recorded(const std::vector<release_fields>& /*releases*/,
                                const release_fields& /*release*/) {}
  // The patch is written whole under a temporary name; what follows puts it in place. A caller
  // that cannot go on throws arcpatch::failure here, and nothing is left behind.
  virtual void before_commit(const made_patch& /*patch*/) {}
};

// Writes a patch of every replacement found for the archive's entries that differs from its
// entry, coded against the entry's old data, or nothing at all. The archive is opened read-only
// under the shared lock and never changes. Refuses whatever a patch run from the same files
// would refuse, a file under the patch's name unless `force`, and a patch with nothing in it.
// The patch is written under a temporary name, flushed and then put in place.
void make_patch(const make_settings& settings, make_observer& observer);

}  // namespace arcpatch::patch_file
