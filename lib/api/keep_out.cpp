/*
 * Matches the caller's handles to the mode's files by file identity, not by path, and throws one
 * failure for all matches; the archive and single-file checks only build the list that the shared
 * loop walks.
 */
#include "api/keep_out.hpp"

#include <optional>

#include "common/failure.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {

// Each handle is looked at when the mode meets the file, not when it was given: the caller may
// have pointed it elsewhere in between.
void refuse_kept_out_files(const std::vector<arcpatch_request::kept_out>& kept,
                           const std::vector<kept_file>& files) {
  std::optional<failure> refusal;
  std::vector<std::intptr_t> found;
  for (const arcpatch_request::kept_out& handle : kept) {
    std::optional<platform::file_identity> held = platform::identity_of_handle(handle.handle);
    // A handle that yields no identity cannot be compared, so it is passed over and does not
    // refuse the mode.
    if (!held) continue;
    for (const kept_file& file : files) {
      if (!held->same_file(file.identity)) continue;
      // Only the first match words the failure: if handles "log" and "out" are both the archive,
      // it says "log is the archive itself", yet `found` gets both.
      if (!refusal) refusal.emplace(file.name, handle.name + " is " + file.what);
      found.push_back(handle.handle);
      // Stopping here lists a handle once per entry in `kept`, even if two files share an
      // identity.
      break;
    }
  }
  if (!refusal) return;
  refusal->kept_out(std::move(found));
  throw *refusal;
}

void refuse_kept_out_archive(const std::vector<arcpatch_request::kept_out>& kept,
                             const std::string& archive_name, const archive_files& files) {
  std::vector<kept_file> archive_files{{files.archive, archive_name, "the archive itself"}};
  // A journal match still carries the archive's name; only the wording differs.
  if (files.journal)
    archive_files.push_back({*files.journal, archive_name, "the archive's journal"});
  refuse_kept_out_files(kept, archive_files);
}

void refuse_kept_out_file(const std::vector<arcpatch_request::kept_out>& kept,
                          const std::string& name, const platform::file_identity& file) {
  refuse_kept_out_files(kept, {{file, name, "this file"}});
}

}  // namespace arcpatch::api
