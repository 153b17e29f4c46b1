#include <arcpatch.h>

#include "common/failure.hpp"
#include "patch_file/patch_reader.hpp"
#include "platform/file.hpp"

extern "C" {

// Only the magic is read, as a listing tells a patch from an archive.
int arcpatch_file_kind_of(const char* path) {
  if (path == nullptr) return ARCPATCH_FILE_OTHER;
  try {
    using namespace arcpatch;
    platform::file file =
        platform::file::open(platform::path_from_utf8(path), platform::open_mode::read);
    return patch_file::is_patch_file(file, file.info().size) ? ARCPATCH_FILE_PATCH
                                                             : ARCPATCH_FILE_OTHER;
  } catch (...) {
    return ARCPATCH_FILE_OTHER;
  }
}
}
