#pragma once

// The log the fault injector writes in its recording mode, read back by the power-cut harness
// (tests/powercut). One record per call, in the order the calls returned:
//
//   call_record_head, then `name_length` bytes of name, `other_name_length` bytes of the second
//   name (rename and link), and for a write `length` bytes of the data that reached the file.
//
// Names are relative to the watched folder, "." for the folder itself. Only calls that succeeded
// are recorded, and a short write only with the bytes it moved, so replaying the log in order
// makes exactly what the run made.

#include <cstdint>

namespace arcpatch::testing {

enum class call_kind : std::uint32_t {
  create = 1,    // open with O_CREAT; flags: CALL_FILE_EXISTED when nothing was created
  write = 2,     // offset: where the bytes went; length: how many, which follow
  truncate = 3,  // offset: the new length (ftruncate, truncate, open with O_TRUNC)
  fsync = 4,     // of a file, or of the folder itself (name ".")
  fdatasync = 5,
  rename = 6,        // name to other name; flags: renameat2's
  unlink = 7,        // also a rename from the folder to somewhere outside it
  link = 8,          // name is the existing file, other name the new one
  sync_all = 9,      // sync or syncfs: everything before it is on the disk
  extend = 10,       // fallocate that grows the file; offset: the length it grows to at least
  unsupported = 11,  // a call inside the folder that no replay can model; name says which
};

inline constexpr std::uint32_t CALL_FILE_EXISTED = 1;

struct call_record_head {
  call_kind kind;
  std::uint32_t flags;
  std::uint64_t inode;  // st_ino of the file a descriptor call worked on; 0 for name calls
  std::int64_t offset;
  std::int64_t length;
  std::uint32_t name_length;
  std::uint32_t other_name_length;
};

}  // namespace arcpatch::testing
