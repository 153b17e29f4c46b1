/*
 * Lists the names in a directory in the order readdir gives them, "." and ".." included, and
 * reports a failed open or read as a listing_failure.
 */
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/file_failure.hpp"

namespace arcpatch::platform {
namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

std::vector<std::string> list_directory(const std::filesystem::path& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) throw listing_failure(directory.string(), reason(errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only the error sets errno; a value
    // left from earlier would turn a normal end into a failure.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) throw listing_failure(directory.string(), reason(errno));
  return names;
}

}  // namespace arcpatch::platform
