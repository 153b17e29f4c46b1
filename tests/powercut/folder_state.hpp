#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "powercut/call_log.hpp"

namespace arcpatch::testing {

// The files of one folder as the disk holds them: names that point at files, several names at one
// file for hard links. A file keeps its contents when it loses its last name, as the disk keeps
// an inode that a lost rename or unlink still needs.
struct folder_state {
  std::map<std::string, file_id> names;
  std::map<file_id, bytes> files;

  static folder_state from(const std::map<std::string, bytes>& contents);

  // Lays the state out in `directory`, which must exist and be empty, with the subfolders its
  // names need; hard links stay links.
  void lay_out(const std::filesystem::path& directory) const;
  std::optional<bytes> contents(const std::string& name) const;
  std::map<std::string, bytes> contents() const;
  // Equal for equal names, contents and links, whatever the files' numbers.
  std::uint64_t digest() const;
  bool same_as(const folder_state& other) const;
  // The first difference from `other`, for messages.
  std::string difference_from(const folder_state& other) const;
};

// A folder's files read from the disk, each inode numbered once; `inodes` gets st_ino for each.
// A file in a subfolder is named by its path from the folder ("sub/00001.raw"), as the recorder
// names it. The subfolders themselves are not modelled: lay_out makes each one its files need,
// so an empty one is not there. That suits a folder of the run's own scratch files, which no
// crash state needs. Refuses the rest of what the harness does not model: symbolic links,
// devices.
folder_state read_folder(const std::filesystem::path& directory,
                         std::map<ino_t, file_id>* inodes = nullptr);

// How many bytes `a` and `b` have in common from their start; with memcmp, which the tests need
// in their unoptimised builds, where comparing byte by byte took most of the time.
std::size_t common_prefix(const bytes& a, const bytes& b);
bool same_bytes(const bytes& a, const bytes& b);

// 512-byte sectors are what a disk writes whole: the pieces of a write of `length` bytes at
// `offset`, cut where the file offset is a multiple of 512.
std::vector<std::pair<std::int64_t, std::int64_t>> sector_pieces(std::int64_t offset,
                                                                 std::int64_t length);

// Replays one call; for a write, `kept_sectors` (one flag for each of its sector pieces) says
// which of them reached the disk, all when it is null. A call whose names are gone (a rename or
// link whose creation was lost) changes nothing.
void apply(folder_state& state, const fs_call& call,
           const std::vector<bool>* kept_sectors = nullptr);

}  // namespace arcpatch::testing
