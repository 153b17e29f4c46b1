#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "archive/archive_file.hpp"
#include "archive/entry_table.hpp"
#include "manifest/entry_digests.hpp"
#include "manifest/manifest_format.hpp"

namespace arcpatch::manifest {

struct make_settings {
  std::filesystem::path archive;
  std::filesystem::path manifest;  // the file to write
  std::string description;         // printable UTF-8, at most 4096 bytes
  std::string made_by;             // the arcpatch version
  bool force = false;              // replace a file that exists under the name
  // Asked between reads: the number of a signal that asks it to stop, or 0 to go on. Never asked
  // once the manifest is being put in place.
  std::function<int()> stop_requested;
};

struct made_manifest {
  std::string name;  // as messages name the manifest
  std::int32_t entries = 0;
  std::int64_t bytes = 0;
};

class make_observer : public output_guard {
 public:
  // The table is sound: `bytes` bytes of entry data are read now, `read` of them so far.
  virtual void reading(std::int64_t /*read*/, std::int64_t /*bytes*/) {}
  // The manifest is written whole under a temporary name; what follows puts it in place. A
  // caller that cannot go on throws arcpatch::failure here, and nothing is left behind.
  virtual void before_commit(const made_manifest& /*manifest*/) {}
};

// The manifest of the open archive `archive` (as its caller named it) whose table is `table`,
// every entry read once; `progress` is told the bytes read. Refuses a record whose data lies
// outside the data area: a manifest records what each entry holds.
manifest describe_archive(archive_file& archive, const entry_table& table,
                          const std::filesystem::path& named, const std::string& description,
                          const std::string& made_by, const read_progress& progress);

// Writes the manifest of the archive, every entry read once, or nothing at all. The archive is
// opened read-only under the shared lock and never changes. Refuses a record whose data lies
// outside the data area, a description that is not printable UTF-8 of at most 4096 bytes and a
// file under the manifest's name unless `force`. The manifest is written under a temporary name,
// flushed and then put in place.
void make_manifest(const make_settings& settings, make_observer& observer);

}  // namespace arcpatch::manifest
