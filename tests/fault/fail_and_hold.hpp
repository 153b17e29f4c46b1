#pragma once

// Counts, fails or holds up the calls that can change the archive (writes, truncates, syncs and
// the start of writeback), and reads from the file position, which the tool makes only on
// replacement files. Only calls on the file named by ARCPATCH_FAULT_TARGET count, so printing and
// the tool's other files are left alone.
//
//   ARCPATCH_FAULT_TARGET  path of the archive, or of a directory: then the calls on every file
//                          in it count, files without a name (O_TMPFILE) included, as do
//                          syncfs and fsync on the directory itself
//   ARCPATCH_FAULT_LOG     file that gets one line per counted call,
//                          "<n> <call> <offset> <length>", and "failed <n>" or "paused <n>" for
//                          each call acted on
//   ARCPATCH_FAULT_AT      the number (from 1) of the call to act on; without it calls are only
//                          counted
//   ARCPATCH_FAULT_ACTION  enospc, eio or einval: that call fails with that error; eio-from: that
//                          call and every later one fail with EIO; pause: before that call,
//                          write a byte to descriptor ARCPATCH_FAULT_READY_FD and wait for one
//                          (or the end) on ARCPATCH_FAULT_GO_FD; pause-eintr: pause, then fail
//                          the call with EINTR, as a signal that came while it waited would
//   ARCPATCH_FAULT_CALLS   renames: with a directory as the target, the calls that count are
//                          instead those that give a file a name in it (rename, renameat,
//                          renameat2, link, linkat), logged with offset and length 0
//   ARCPATCH_FAULT_NO_EXCHANGE  set: renameat2 refuses RENAME_EXCHANGE in the target directory
//                          with EINVAL, as a file system without it does; such calls do not count
//   ARCPATCH_FAULT_FREE_BYTES  statvfs and fstatvfs tell of at most this many bytes free, on every
//                          file system: a disk nearly full, without filling one
//
// Each of these is asked before the call it is named for, and returns the error that call must
// fail with, or 0 for a call that goes ahead.

#include <cstddef>

namespace arcpatch::fault_injector {

// A call on the descriptor `fd`, with the position and length it works on (-1 for a call at the
// file position, 0 for one without a length).
int before_call(int fd, const char* call, long long offset, std::size_t length);

// A call that gives a file a name: counted when the target directory's name calls are watched
// and either name lies in it.
int before_naming(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                  const char* call);

// A renameat2 that swaps two names into the target directory, where RENAME_EXCHANGE is refused.
int before_exchange(int new_dirfd, const char* new_path, unsigned int flags);

// What statvfs found free, `available` blocks of `block_size` bytes, cut to what
// ARCPATCH_FAULT_FREE_BYTES allows.
unsigned long long free_blocks(unsigned long long available, unsigned long block_size);

}  // namespace arcpatch::fault_injector
