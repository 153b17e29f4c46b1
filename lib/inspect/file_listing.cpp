#include "inspect/file_listing.hpp"

#include <utility>

namespace arcpatch {

// No archive starts with the patch magic, whose bytes as an entry count would be negative.
file_listing list_file(const std::filesystem::path& path, output_guard& guard) {
  archive_file opened = open_archive(path, archive_access::read, guard);
  if (patch_file::is_patch_file(opened.file, opened.info.size)) {
    patch_file::patch_reader patch(std::move(opened.file));
    return patch.summary();
  }
  return list_open_archive(opened);
}

}  // namespace arcpatch
