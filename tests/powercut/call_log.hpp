#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fault/call_record.hpp"
#include "support/temp_dir.hpp"

namespace arcpatch::testing {

// The harness's own number for a file (an inode) of the watched folder; FOLDER is the folder.
using file_id = std::uint64_t;
inline constexpr file_id FOLDER = 0;

// One call the fault injector recorded, as replay needs it.
struct fs_call {
  call_kind kind = call_kind::unsupported;
  std::uint32_t flags = 0;
  std::uint64_t inode = 0;  // as recorded; `file` is what replay goes by
  file_id file = FOLDER;    // the file a descriptor call worked on
  std::int64_t offset = 0;  // where a write went, the length a truncate or extend left
  std::string name;         // inside the folder, "." for the folder itself
  std::string other_name;   // the new name of a rename or link
  bytes data;               // what a write put there

  bool flushes() const {
    return kind == call_kind::fsync || kind == call_kind::fdatasync || kind == call_kind::sync_all;
  }
  // A create that found its file already there changes nothing.
  bool changes_nothing() const {
    return flushes() || (kind == call_kind::create && (flags & CALL_FILE_EXISTED) != 0);
  }
  // Data becomes durable with a flush of its own file; everything else with any later flush.
  bool is_data() const { return kind == call_kind::write; }
};

// The calls in the order they returned. Refuses a log with a call no replay can model.
std::vector<fs_call> read_call_log(const std::filesystem::path& log);

// "write game.arc at 4096, 24000 bytes", "fsync of the folder", ...
std::string describe(const fs_call& call);

}  // namespace arcpatch::testing
