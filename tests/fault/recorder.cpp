/*
 * Appends a binary log of successful calls that change files in one watched folder. The log's path
 * and the folder come from two environment variables, read once into a shared recorder; when its
 * log descriptor is negative, nothing is recorded. Paths and descriptors are turned into names
 * relative to the folder, and those that fall outside it are dropped or, for some renames and
 * links, logged as unsupported. The record functions take the real call's result and so run after
 * it, while before_open has to run ahead of the open that after_open reports. Records go out
 * through put_record, which leaves errno as it found it.
 */
#include "fault/recorder.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fault/real_call.hpp"

namespace arcpatch::fault_injector {
namespace {

using testing::call_kind;
using testing::call_record_head;

struct recorder {
  int log = -1;        // kept open: a run may write many MiB, one record at a time
  std::string folder;  // the watched folder's real path
};

// A missing variable, a folder that does not resolve or a failed open all leave log at -1, which
// recording_on reads as off.
recorder load_recorder() {
  recorder r;
  const char* log = std::getenv("ARCPATCH_FAULT_RECORD");
  const char* folder = std::getenv("ARCPATCH_FAULT_WATCH_DIR");
  char real[PATH_MAX];
  if (log == nullptr || folder == nullptr || ::realpath(folder, real) == nullptr) return r;
  // libc's own open: the interposed one would ask for the recorder being made here.
  static auto real_open = next_definition<int (*)(const char*, int, ...)>("open");
  r.log = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  r.folder = real;
  return r;
}

// Built on first use, so an intercepted call that arrives before the constructor below has run
// still finds the recorder ready.
const recorder& recording() {
  static const recorder r = load_recorder();
  return r;
}

// The log exists from the start, so the harness can tell a run that changed nothing from a
// recorder that was never loaded.
__attribute__((constructor)) void open_the_record() { recording(); }

bool recording_on() { return recording().log >= 0; }

// Expects a resolved path. With the folder /tmp/w, "/tmp/w" gives ".", "/tmp/w/a/b" gives "a/b",
// and "/tmp/wide/a" gives nothing because the character after the prefix is not a slash.
std::optional<std::string> relative_to_folder(const std::string& path) {
  const std::string& folder = recording().folder;
  if (path == folder) return ".";
  if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> descriptor_path(int fd) {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  // readlink does not end its result with a null, so the length has to be passed on.
  return std::string(target, static_cast<std::size_t>(length));
}

// The name inside the folder of the file `fd` is open on. A file whose name was removed while it
// was open still counts: another link to it may remain, and replay follows files by inode.
std::optional<std::string> watched_descriptor(int fd) {
  if (!recording_on()) return std::nullopt;
  auto path = descriptor_path(fd);
  if (!path) return std::nullopt;
  // Linux adds this to the link's target once the name is gone, so "/tmp/w/a (deleted)" is cut
  // back to "/tmp/w/a".
  const std::string deleted = " (deleted)";
  if (path->size() > deleted.size() &&
      path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0) {
    path->resize(path->size() - deleted.size());
  }
  return relative_to_folder(*path);
}

// Takes its own copy of the pieces because it moves their bases and lengths forward as bytes are
// accepted. The buffers they point at must stay alive until it returns.
void put_all(std::vector<iovec> pieces) {
  static auto real_writev = next_definition<ssize_t (*)(int, const iovec*, int)>("writev");
  std::size_t next = 0;
  while (next < pieces.size()) {
    int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
    ssize_t put = real_writev(recording().log, pieces.data() + next, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      std::perror("fault injector record");
      return;
    }
    // A partial write may stop inside a piece. If 42 bytes of pieces sized 40 and 5 were taken,
    // the first is used up and the second moves on by 2, leaving 3 for the next round.
    for (auto left = static_cast<std::size_t>(put); left > 0;) {
      std::size_t step = std::min(left, pieces[next].iov_len);
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + step;
      pieces[next].iov_len -= step;
      left -= step;
      if (pieces[next].iov_len == 0) ++next;
    }
    while (next < pieces.size() && pieces[next].iov_len == 0) ++next;
  }
}

// Writes the head, then both names, then the data. The names carry no terminator, so a reader
// needs the lengths in the head to split them.
void put_record(call_kind kind, std::uint32_t flags, std::uint64_t inode, std::int64_t offset,
                const std::string& name, const std::string& other = "", const iovec* data = nullptr,
                int data_count = 0, std::size_t data_length = 0) {
  int saved = errno;
  call_record_head head{kind,
                        flags,
                        inode,
                        offset,
                        static_cast<std::int64_t>(data_length),
                        static_cast<std::uint32_t>(name.size()),
                        static_cast<std::uint32_t>(other.size())};
  std::vector<iovec> pieces{{&head, sizeof head},
                            {const_cast<char*>(name.data()), name.size()},
                            {const_cast<char*>(other.data()), other.size()}};
  // data_length may be less than the buffers hold, as after a short write: 12 bytes over two
  // buffers of 10 are logged as 10 and 2.
  for (int i = 0; i < data_count && data_length > 0; ++i) {
    std::size_t take = std::min(data_length, data[i].iov_len);
    pieces.push_back({data[i].iov_base, take});
    data_length -= take;
  }
  put_all(std::move(pieces));
  errno = saved;
}

void put_unsupported(const std::string& what) { put_record(call_kind::unsupported, 0, 0, 0, what); }

std::uint64_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Resolves only the parent folder and keeps the last part as given. That way a symbolic link is
// named itself, not its target, and an entry that does not exist yet can still be named.
std::optional<std::string> watched_entry(int dirfd, const char* path) {
  if (!recording_on() || path == nullptr || *path == '\0') return std::nullopt;
  std::string full = path;
  if (full[0] != '/') {
    std::optional<std::string> base;
    if (dirfd == AT_FDCWD) {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
    } else {
      base = descriptor_path(dirfd);
    }
    if (!base) return std::nullopt;
    full = *base + "/" + full;
  }
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  std::size_t slash = full.rfind('/');
  std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  std::string leaf = full.substr(slash + 1);
  char real[PATH_MAX];
  // These are not names of entries, so the whole path has to be resolved.
  if (leaf == "." || leaf == "..") {
    if (::realpath(full.c_str(), real) == nullptr) return std::nullopt;
    return relative_to_folder(real);
  }
  if (::realpath(parent.c_str(), real) == nullptr) return std::nullopt;
  std::string entry = real;
  return relative_to_folder((entry == "/" ? "" : entry) + "/" + leaf);
}

// A symbolic link to a directory gives false, since the link itself is examined.
bool names_a_directory(int dirfd, const char* path) {
  struct stat st {};
  return ::fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void record_write(int fd, ssize_t put, std::int64_t offset, const iovec* vec, int count,
                  bool appends) {
  if (put <= 0) return;
  auto name = watched_descriptor(fd);
  if (!name) return;
  int saved = errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Linux puts every write to a file opened with O_APPEND at its end, even pwrite's.
  int status = ::fcntl(fd, F_GETFL);
  std::int64_t at = offset;
  // Sizes and positions are read after the write, so the start is found by stepping back: a size
  // of 100 after appending 20 bytes gives 80. Nothing else may grow the file or move its position
  // before this runs. A negative offset means the write used the file position.
  if (appends || (status >= 0 && (status & O_APPEND) != 0)) {
    at = st.st_size - put;
  } else if (offset < 0) {
    at = ::lseek(fd, 0, SEEK_CUR) - put;
  }
  put_record(call_kind::write, 0, st.st_ino, at, *name, "", vec, count,
             static_cast<std::size_t>(put));
  errno = saved;
}

void record_write(int fd, ssize_t put, std::int64_t offset, const void* data) {
  // A failed write has a negative count, which would become a huge size if converted.
  iovec piece{const_cast<void*>(data), put > 0 ? static_cast<std::size_t>(put) : 0};
  record_write(fd, put, offset, &piece, 1);
}

void record_on_descriptor(int result, int fd, call_kind kind, std::int64_t offset) {
  if (result != 0) return;
  if (auto name = watched_descriptor(fd)) put_record(kind, 0, inode_of(fd), offset, *name);
}

void record_truncate(int result, const char* path, std::int64_t length) {
  // truncate follows links, so the file is looked up the same way.
  if (result != 0 || !recording_on()) return;
  // O_NONBLOCK keeps the open from waiting if the path names a FIFO.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  record_on_descriptor(0, fd, call_kind::truncate, length);
  ::close(fd);
}

void record_sync_all(int result) {
  if (result == 0 && recording_on()) put_record(call_kind::sync_all, 0, 0, 0, ".");
}

open_watch before_open(int dirfd, const char* path, int flags) {
  open_watch watch{dirfd, path, flags};
  if (!recording_on()) return watch;
  watch.recording = true;
  struct stat before {};
  // Only knowable before the open, which may create the file. O_TMPFILE shares bits with
  // O_DIRECTORY, so the full mask is compared. O_NOFOLLOW is mirrored so that the same file is
  // looked up.
  watch.existed =
      (flags & O_TMPFILE) != O_TMPFILE &&
      ::fstatat(dirfd, path, &before, (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  return watch;
}

void after_open(const open_watch& watch, int fd) {
  if (!watch.recording || fd < 0) return;
  int saved = errno;
  if ((watch.flags & O_TMPFILE) == O_TMPFILE) {
    if (watched_entry(watch.dirfd, watch.path)) put_unsupported("open with O_TMPFILE");
  } else if ((watch.flags & (O_CREAT | O_TRUNC)) != 0) {
    auto name = watched_descriptor(fd);
    struct stat st {};
    if (name && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Creation is logged ahead of truncation. A new file opened with both flags gets only the
      // create record, as it has nothing to cut.
      if ((watch.flags & O_CREAT) != 0) {
        put_record(call_kind::create, watch.existed ? testing::CALL_FILE_EXISTED : 0, st.st_ino, 0,
                   *name);
      }
      if ((watch.flags & O_TRUNC) != 0 && watch.existed)
        put_record(call_kind::truncate, 0, st.st_ino, 0, *name);
    }
  }
  errno = saved;
}

void record_rename(int result, const std::optional<std::string>& from,
                   const std::optional<std::string>& to, unsigned int flags) {
  if (result != 0 || (!from && !to)) return;
  if (from && to) {
    put_record(call_kind::rename, flags, 0, 0, *from, *to);
  } else if (from && (flags & RENAME_EXCHANGE) == 0) {
    // Seen from inside, a file moved out is simply gone. A file that comes in, by a plain move or
    // an exchange, has contents the log never saw, so that is unsupported.
    put_record(call_kind::unlink, 0, 0, 0, *from);
  } else {
    put_unsupported("rename across the edge of the folder");
  }
}

void record_link(int result, const std::optional<std::string>& from,
                 const std::optional<std::string>& to, int flags) {
  // A link made outside the folder changes no name in it, so it is skipped.
  if (result != 0 || !to) return;
  if (from && (flags & AT_EMPTY_PATH) == 0) {
    put_record(call_kind::link, 0, 0, 0, *from, *to);
  } else {
    put_unsupported("link into the folder from outside it");
  }
}

void record_unlink(int result, const std::optional<std::string>& name, bool directory) {
  if (result != 0 || !name) return;
  if (directory) {
    put_unsupported("removing a directory");
  } else {
    put_record(call_kind::unlink, 0, 0, 0, *name);
  }
}

void record_extend(int result, int fd, int mode, std::int64_t offset, std::int64_t length) {
  if (result != 0) return;
  auto name = watched_descriptor(fd);
  // This mode alone reserves space without changing the file's size or contents.
  if (!name || mode == FALLOC_FL_KEEP_SIZE) return;
  if (mode == 0) {
    // Logs the end of the range, so offset 4096 and length 8192 give 12288. A file already longer
    // than that keeps its size.
    put_record(call_kind::extend, 0, inode_of(fd), offset + length, *name);
  } else {
    put_unsupported("fallocate with mode " + std::to_string(mode));
  }
}

}  // namespace arcpatch::fault_injector
