#pragma once

// Records, for the power-cut harness to replay, every call that changes a file inside one folder
// or the folder itself, with the bytes written (the format is in call_record.hpp).
//
//   ARCPATCH_FAULT_RECORD     the log; it must lie outside the folder
//   ARCPATCH_FAULT_WATCH_DIR  the folder
//
// Descriptors are named through /proc/self/fd, so a file is followed across renames and links
// without tracking every open. sync_file_range is not recorded: it only starts writeback and
// makes nothing durable.
//
// Each record_ function is told what a call did once it has returned (`result`, 0 for success),
// and records it when it succeeded on the folder; errno is as the call left it.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fault/call_record.hpp"

namespace arcpatch::fault_injector {

// The name inside the folder that `path` (relative to `dirfd`) stands for, without following its
// last component: rename, unlink and link act on the entry itself, which may be a link. Worked
// out before the call, while the entry still exists.
std::optional<std::string> watched_entry(int dirfd, const char* path);
// Whether that entry is a directory, also asked before the call.
bool names_a_directory(int dirfd, const char* path);

// After a write that moved `put` bytes: `offset` is where a positioned write asked for, or -1 for
// one at the file position; `appends` for a write that goes to the end whatever the offset.
void record_write(int fd, ssize_t put, std::int64_t offset, const iovec* vec, int count,
                  bool appends = false);
void record_write(int fd, ssize_t put, std::int64_t offset, const void* data);
// A truncate, fsync or fdatasync of the file open as `fd`.
void record_on_descriptor(int result, int fd, testing::call_kind kind, std::int64_t offset = 0);
// A truncate of the file `path` leads to.
void record_truncate(int result, const char* path, std::int64_t length);
// A sync or syncfs.
void record_sync_all(int result);
void record_rename(int result, const std::optional<std::string>& from,
                   const std::optional<std::string>& to, unsigned int flags);
void record_link(int result, const std::optional<std::string>& from,
                 const std::optional<std::string>& to, int flags);
void record_unlink(int result, const std::optional<std::string>& name, bool directory);
void record_extend(int result, int fd, int mode, std::int64_t offset, std::int64_t length);

// Whatever form of open it is, the file is looked at before (did it exist?) and after (which
// file in the folder is it?).
struct open_watch {
  int dirfd = -1;
  const char* path = nullptr;
  int flags = 0;
  bool recording = false;
  bool existed = false;
};
open_watch before_open(int dirfd, const char* path, int flags);
void after_open(const open_watch& watch, int fd);

template <typename opener>
int record_open(int dirfd, const char* path, int flags, opener&& open_it) {
  open_watch watch = before_open(dirfd, path, flags);
  int fd = open_it();
  after_open(watch, fd);
  return fd;
}

}  // namespace arcpatch::fault_injector
