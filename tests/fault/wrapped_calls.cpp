// Preloaded (LD_PRELOAD) into arcpatch by the reliability tests, and into the power-cut harness's
// sample writer, so that the tool needs no test hook. It does two things, each switched on by
// its own variables: it counts, fails or holds up the calls that can change the archive, and
// tells of less free space than there is (fail_and_hold.hpp), and it records every call that
// changes a folder, for the power-cut harness to replay (recorder.hpp). These are the calls it
// stands in for: each asks the first whether to go ahead, makes libc's own call, and tells the
// second what it did.
//
// Writes that bypass these calls (stdio's buffers, mmap, copy_file_range, libc calling itself)
// are not seen; the power-cut harness notices them, because the recorded calls then fail to
// rebuild the folder the run left.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "fault/fail_and_hold.hpp"
#include "fault/real_call.hpp"
#include "fault/recorder.hpp"

using arcpatch::testing::call_kind;
using namespace arcpatch::fault_injector;

namespace {

// Adds up the bytes a vectored write asks for, so that before_call is told one length whichever
// form the write takes: buffers of 512 and 4096 bytes give 4608. A count of zero gives 0.
size_t total_length(const iovec* vec, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += vec[i].iov_len;
  return total;
}

// Fails the way libc's calls do, with the reason in errno and -1 in the caller's own return type.
// The wrappers return through it before making the real call, so an injected failure changes
// nothing on disk and records nothing.
template <typename result>
result fail_with(int error) {
  errno = error;
  return static_cast<result>(-1);
}

// Fetches the mode that open and its kin take only with some flags. Reading a variadic argument
// that the caller did not pass is undefined, so the flags must be looked at first; without a mode
// the answer is 0, which the real call then ignores.
mode_t mode_argument(int flags, va_list arguments) {
  // O_TMPFILE is several bits, one of them O_DIRECTORY, so it has to match as a whole. Testing for
  // any common bit would take a plain O_DIRECTORY open for one that carries a mode.
  bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// Only the calls below are seen from outside the library; the rest of it stays its own.
#pragma GCC visibility push(default)

extern "C" {

ssize_t pwritev(int fd, const iovec* vec, int count, off_t offset) {
  // Looked up on the first call and kept in the static for later ones. The real function has to be
  // reached through this pointer, because calling pwritev by name here would come back to this
  // wrapper.
  static auto real = next_definition<decltype(&pwritev)>("pwritev");
  // Zero means go ahead; anything else is the errno value to fail with, and the real call is then
  // skipped.
  int error = before_call(fd, "pwritev", offset, total_length(vec, count));
  if (error != 0) return fail_with<ssize_t>(error);
  ssize_t put = real(fd, vec, count, offset);
  // Passes on what the call returned, not the length asked for: if 4096 bytes were asked for and
  // 1000 written, the recorder is told 1000, and a failed write reaches it as -1.
  record_write(fd, put, offset, vec, count);
  return put;
}

// Goes straight to libc without asking before_call, so writes made under this name are recorded
// but not failed or held up here. The same holds for the other wrappers that have no before_ call.
ssize_t pwritev64(int fd, const iovec* vec, int count, off64_t offset) {
  static auto real = next_definition<decltype(&pwritev64)>("pwritev64");
  ssize_t put = real(fd, vec, count, offset);
  record_write(fd, put, offset, vec, count);
  return put;
}

ssize_t pwritev2(int fd, const iovec* vec, int count, off_t offset, int flags) {
  static auto real = next_definition<decltype(&pwritev2)>("pwritev2");
  ssize_t put = real(fd, vec, count, offset, flags);
  // With RWF_APPEND the kernel puts the data at the end of the file whatever the offset says, so
  // the recorder has to be told of the flag and cannot rely on the offset alone.
  record_write(fd, put, offset, vec, count, (flags & RWF_APPEND) != 0);
  return put;
}

ssize_t pwritev64v2(int fd, const iovec* vec, int count, off64_t offset, int flags) {
  static auto real = next_definition<decltype(&pwritev64v2)>("pwritev64v2");
  ssize_t put = real(fd, vec, count, offset, flags);
  record_write(fd, put, offset, vec, count, (flags & RWF_APPEND) != 0);
  return put;
}

ssize_t writev(int fd, const iovec* vec, int count) {
  static auto real = next_definition<decltype(&writev)>("writev");
  ssize_t put = real(fd, vec, count);
  // The call names no offset and writes at the descriptor's own position; -1 stands for that, here
  // and in write.
  record_write(fd, put, -1, vec, count);
  return put;
}

// Can be failed or held up but is not recorded, since reading leaves the contents of the folder as
// they were.
ssize_t read(int fd, void* into, size_t length) {
  static auto real = next_definition<decltype(&read)>("read");
  int error = before_call(fd, "read", -1, length);
  if (error != 0) return fail_with<ssize_t>(error);
  return real(fd, into, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
  static auto real = next_definition<decltype(&pwrite)>("pwrite");
  int error = before_call(fd, "pwrite", offset, length);
  if (error != 0) return fail_with<ssize_t>(error);
  ssize_t put = real(fd, data, length, offset);
  // No length is passed with the single buffer; the returned count says how much of it was
  // written.
  record_write(fd, put, offset, data);
  return put;
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset) {
  static auto real = next_definition<decltype(&pwrite64)>("pwrite64");
  ssize_t put = real(fd, data, length, offset);
  record_write(fd, put, offset, data);
  return put;
}

ssize_t write(int fd, const void* data, size_t length) {
  static auto real = next_definition<decltype(&write)>("write");
  int error = before_call(fd, "write", -1, length);
  if (error != 0) return fail_with<ssize_t>(error);
  ssize_t put = real(fd, data, length);
  record_write(fd, put, -1, data);
  return put;
}

// The noexcept here and on other wrappers follows libc's own declarations, which a redefinition in
// C++ has to match. Calls that are declared without it, such as fsync and fdatasync, go without it
// here too.
int ftruncate(int fd, off_t length) noexcept {
  static auto real = next_definition<decltype(&ftruncate)>("ftruncate");
  // The new length goes in the place of the offset, and the byte count is 0 because a truncation
  // carries no data.
  int error = before_call(fd, "ftruncate", length, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd, length);
  record_on_descriptor(result, fd, call_kind::truncate, length);
  return result;
}

int ftruncate64(int fd, off64_t length) noexcept {
  static auto real = next_definition<decltype(&ftruncate64)>("ftruncate64");
  int result = real(fd, length);
  record_on_descriptor(result, fd, call_kind::truncate, length);
  return result;
}

int truncate(const char* path, off_t length) noexcept {
  static auto real = next_definition<decltype(&truncate)>("truncate");
  int result = real(path, length);
  // There is no descriptor to record against, so the recorder gets the path instead.
  record_truncate(result, path, length);
  return result;
}

int fdatasync(int fd) {
  static auto real = next_definition<decltype(&fdatasync)>("fdatasync");
  int error = before_call(fd, "fdatasync", -1, 0);
  // Returning here skips both the flush and its record, so a sync that was made to fail is never
  // recorded as having reached the disk.
  if (error != 0) return fail_with<int>(error);
  int result = real(fd);
  record_on_descriptor(result, fd, call_kind::fdatasync);
  return result;
}

// Asks before_call but records nothing: Linux does not promise that data written out this way
// survives a power cut, so it must not pass for an fsync. A length of 0, which means up to the end
// of the file, reaches before_call as 0.
int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  static auto real = next_definition<decltype(&sync_file_range)>("sync_file_range");
  int error = before_call(fd, "sync_file_range", offset, static_cast<size_t>(length));
  return error != 0 ? fail_with<int>(error) : real(fd, offset, length, flags);
}

int fsync(int fd) {
  static auto real = next_definition<decltype(&fsync)>("fsync");
  int error = before_call(fd, "fsync", -1, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd);
  record_on_descriptor(result, fd, call_kind::fsync);
  return result;
}

void sync() noexcept {
  static auto real = next_definition<decltype(&sync)>("sync");
  real();
  // sync returns nothing and cannot report a failure, so the recorder is given 0, the result of a
  // call that succeeded.
  record_sync_all(0);
}

int syncfs(int fd) noexcept {
  static auto real = next_definition<decltype(&syncfs)>("syncfs");
  int error = before_call(fd, "syncfs", -1, 0);
  if (error != 0) return fail_with<int>(error);
  int result = real(fd);
  // Recorded in the same way as sync, with only the result; the recorder is not told which file
  // system fd belongs to.
  record_sync_all(result);
  return result;
}

int open(const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  // The mode is taken out here because the variable arguments cannot be handed on to another
  // variadic function as they are.
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  // The real open is passed as a callable, so record_open decides when it runs and can look at the
  // path before the file is created or truncated as well as after. AT_FDCWD lets it treat a plain
  // path like one given to openat.
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(int, const char*, int, ...)>("openat64");
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}

// What _FORTIFY_SOURCE builds call for an open without a mode; they never create, but may
// truncate.
int __open_2(const char* path, int flags) {
  static auto real = next_definition<int (*)(const char*, int)>("__open_2");
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

int __open64_2(const char* path, int flags) {
  static auto real = next_definition<int (*)(const char*, int)>("__open64_2");
  return record_open(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

int __openat_2(int dirfd, const char* path, int flags) {
  static auto real = next_definition<int (*)(int, const char*, int)>("__openat_2");
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags); });
}

int __openat64_2(int dirfd, const char* path, int flags) {
  static auto real = next_definition<int (*)(int, const char*, int)>("__openat64_2");
  return record_open(dirfd, path, flags, [&] { return real(dirfd, path, flags); });
}

// Goes through the open wrapper above instead of looking up libc's creat, so it is recorded by the
// same path. O_CREAT is among the flags, so mode_argument does read the mode.
int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

int creat64(const char* path, mode_t mode) {
  return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int renameat2(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
              unsigned int flags) noexcept {
  static auto real = next_definition<decltype(&renameat2)>("renameat2");
  // Both checks come before anything is touched. A refusal by the first ends the call without
  // asking the second.
  if (int error = before_exchange(new_dirfd, new_path, flags)) return fail_with<int>(error);
  if (int error = before_naming(old_dirfd, old_path, new_dirfd, new_path, "renameat2")) {
    return fail_with<int>(error);
  }
  // Both names are looked up before the call, while old_path still leads to the file; after a
  // successful rename it no longer does, or, after an exchange, leads to the other file.
  auto from = watched_entry(old_dirfd, old_path);
  auto to = watched_entry(new_dirfd, new_path);
  int result = real(old_dirfd, old_path, new_dirfd, new_path, flags);
  // The flags go along because RENAME_EXCHANGE swaps two entries where a plain rename replaces
  // one. renameat and rename have no flags and pass 0.
  record_rename(result, from, to, flags);
  return result;
}

int renameat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path) noexcept {
  static auto real = next_definition<decltype(&renameat)>("renameat");
  if (int error = before_naming(old_dirfd, old_path, new_dirfd, new_path, "renameat")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(old_dirfd, old_path);
  auto to = watched_entry(new_dirfd, new_path);
  int result = real(old_dirfd, old_path, new_dirfd, new_path);
  record_rename(result, from, to, 0);
  return result;
}

int rename(const char* old_path, const char* new_path) noexcept {
  static auto real = next_definition<decltype(&rename)>("rename");
  if (int error = before_naming(AT_FDCWD, old_path, AT_FDCWD, new_path, "rename")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(AT_FDCWD, old_path);
  auto to = watched_entry(AT_FDCWD, new_path);
  int result = real(old_path, new_path);
  record_rename(result, from, to, 0);
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static auto real = next_definition<decltype(&unlinkat)>("unlinkat");
  auto name = watched_entry(dirfd, path);
  int result = real(dirfd, path, flags);
  // AT_REMOVEDIR turns the call into an rmdir, so the recorder is told which of the two was done.
  record_unlink(result, name, (flags & AT_REMOVEDIR) != 0);
  return result;
}

int unlink(const char* path) noexcept {
  static auto real = next_definition<decltype(&unlink)>("unlink");
  auto name = watched_entry(AT_FDCWD, path);
  int result = real(path);
  // unlink does not remove directories on Linux, so the answer is fixed.
  record_unlink(result, name, false);
  return result;
}

int remove(const char* path) noexcept {
  static auto real = next_definition<decltype(&remove)>("remove");
  auto name = watched_entry(AT_FDCWD, path);
  // remove takes files and empty directories alike and does not say which it removed, so this has
  // to be asked while the path still exists. It is skipped when watched_entry gives nothing.
  bool directory = name && names_a_directory(AT_FDCWD, path);
  int result = real(path);
  record_unlink(result, name, directory);
  return result;
}

int linkat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
           int flags) noexcept {
  static auto real = next_definition<decltype(&linkat)>("linkat");
  if (int error = before_naming(old_dirfd, old_path, new_dirfd, new_path, "linkat")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(old_dirfd, old_path);
  auto to = watched_entry(new_dirfd, new_path);
  int result = real(old_dirfd, old_path, new_dirfd, new_path, flags);
  // The flags matter to the record: AT_SYMLINK_FOLLOW links the file a symbolic link points to
  // instead of the link itself.
  record_link(result, from, to, flags);
  return result;
}

int link(const char* old_path, const char* new_path) noexcept {
  static auto real = next_definition<decltype(&link)>("link");
  if (int error = before_naming(AT_FDCWD, old_path, AT_FDCWD, new_path, "link")) {
    return fail_with<int>(error);
  }
  auto from = watched_entry(AT_FDCWD, old_path);
  auto to = watched_entry(AT_FDCWD, new_path);
  int result = real(old_path, new_path);
  record_link(result, from, to, 0);
  return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static auto real = next_definition<decltype(&fallocate)>("fallocate");
  int result = real(fd, mode, offset, length);
  // The mode goes to the recorder because fallocate does more than extend: depending on it, the
  // call may keep the file's size or punch a hole.
  record_extend(result, fd, mode, offset, length);
  return result;
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  static auto real = next_definition<decltype(&fallocate64)>("fallocate64");
  int result = real(fd, mode, offset, length);
  record_extend(result, fd, mode, offset, length);
  return result;
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  static auto real = next_definition<decltype(&posix_fallocate)>("posix_fallocate");
  int result = real(fd, offset, length);
  // Unlike fallocate, this returns the error number itself and does not set errno: a full disk
  // gives ENOSPC, not -1. Success must therefore be told by comparing with 0, not by looking for a
  // negative result. Mode 0 is the plain allocation that this call makes.
  record_extend(result, fd, 0, offset, length);
  return result;
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  static auto real = next_definition<decltype(&posix_fallocate64)>("posix_fallocate64");
  int result = real(fd, offset, length);
  record_extend(result, fd, 0, offset, length);
  return result;
}

int statvfs(const char* path, struct statvfs* status) {
  static auto real = next_definition<int (*)(const char*, struct statvfs*)>("statvfs");
  int result = real(path, status);
  // Only a successful call has filled in the structure. f_bavail counts blocks of f_frsize bytes,
  // so 1000 blocks of 4096 are 4096000 bytes, and free_blocks needs both. f_bfree and f_blocks
  // keep their real values.
  if (result == 0) status->f_bavail = free_blocks(status->f_bavail, status->f_frsize);
  return result;
}

int fstatvfs(int fd, struct statvfs* status) {
  static auto real = next_definition<int (*)(int, struct statvfs*)>("fstatvfs");
  int result = real(fd, status);
  // Adjusted as in statvfs, so that the free space looks the same whether it is asked for by path
  // or by descriptor.
  if (result == 0) status->f_bavail = free_blocks(status->f_bavail, status->f_frsize);
  return result;
}

}  // extern "C"

#pragma GCC visibility pop
