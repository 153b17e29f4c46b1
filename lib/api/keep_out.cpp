#include "api/keep_out.hpp"

#include <optional>

#include "common/failure.hpp"
#include "platform/process.hpp"

namespace arcpatch::api {
namespace {

// Each handle is looked at when the mode meets the file, not when it was given: the caller may
// have pointed it elsewhere in between.
void refuse_if_one_is(const std::vector<arcpatch_request::kept_out>& kept, const std::string& name,
                      const platform::file_identity& file, const char* what) {
  for (const arcpatch_request::kept_out& handle : kept) {
    std::optional<platform::file_identity> held = platform::identity_of_handle(handle.handle);
    if (held && held->same_file(file)) throw failure(name, handle.name + " is " + what);
  }
}

}  // namespace

void refuse_kept_out_archive(const std::vector<arcpatch_request::kept_out>& kept,
                             const std::string& archive_name, const archive_files& files) {
  refuse_if_one_is(kept, archive_name, files.archive, "the archive itself");
  if (files.journal) refuse_if_one_is(kept, archive_name, *files.journal, "the archive's journal");
}

void refuse_kept_out_file(const std::vector<arcpatch_request::kept_out>& kept,
                          const std::string& name, const platform::file_identity& file) {
  refuse_if_one_is(kept, name, file, "this file");
}

}  // namespace arcpatch::api
