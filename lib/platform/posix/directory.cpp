#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_failure.hpp"
#include "platform/posix/interrupted_call.hpp"
#include "platform/posix/system.hpp"

namespace arcpatch::platform {

using posix::reason;

std::vector<numbered_name> list_directory_numbered(
    const std::filesystem::path& directory, const std::function<bool(const numbered_name&)>& keep) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) throw listing_failure(directory.string(), reason(errno));
  std::vector<numbered_name> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    bool told = entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN;
    numbered_name listed{entry->d_name, told ? static_cast<std::uint64_t>(entry->d_ino) : 0};
    if (keep(listed)) names.push_back(std::move(listed));
  }
  if (errno != 0) throw listing_failure(directory.string(), reason(errno));
  return names;
}

std::vector<std::string> list_directory(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  list_directory_numbered(directory, [&](const numbered_name& listed) {
    names.push_back(listed.name);
    return false;
  });
  return names;
}

std::filesystem::path real_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       std::free);
  if (!resolved) throw real_path_failure(path.string(), reason(errno));
  return resolved.get();
}

void sync_directory(const std::filesystem::path& directory) {
  int fd = posix::call_through_signals(when_stopped::go_on, [&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (fd < 0) throw open_failure(directory.string(), open_mode::read, reason(errno));
  int result = posix::call_through_signals(when_stopped::go_on, [&] { return ::fsync(fd); });
  int error = errno;
  ::close(fd);
  if (result != 0) throw flush_failure(directory.string(), reason(error));
}

std::size_t longest_name(const std::filesystem::path& directory) {
  errno = 0;
  long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  // -1 without an error: the file system sets no limit. With one, the limit of most file systems.
  if (limit < 0) return errno == 0 ? SIZE_MAX : NAME_MAX;
  return static_cast<std::size_t>(limit);
}

std::optional<std::int64_t> free_space(const std::filesystem::path& directory) {
  struct statvfs status {};
  if (::statvfs(directory.c_str(), &status) != 0) return std::nullopt;
  // Far past any disk, but it must not wrap.
  constexpr std::uint64_t most = std::uint64_t{1} << 62;
  std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  std::uint64_t blocks = status.f_bavail;
  if (unit != 0 && blocks > most / unit) return static_cast<std::int64_t>(most);
  return static_cast<std::int64_t>(blocks * unit);
}

std::optional<file_identity> identity_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return posix::identity_of(st);
}

std::optional<std::int64_t> size_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// POSIX removes only by name, so what the name leads to is looked at first; while the archive is
// locked, no other run of the tool puts a file under it in between.
void remove_if_same_file(const std::filesystem::path& path, const file_identity& identity) {
  std::optional<file_identity> there = identity_at(path);
  if (!there || !there->same_file(identity)) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw remove_failure(path.string(), reason(errno));
  }
}

}  // namespace arcpatch::platform
