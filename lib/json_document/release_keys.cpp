/*
 * Writes the results of making a manifest, of a verify and of a status into the JSON document. A
 * verify or status goes from the inside out: the keys of each entry are built first, collected in
 * an array, and moved into the release or patch they belong to. Values that do not apply become
 * null instead of being left out, so objects of one kind have the same keys.
 */
#include "json_document/release_keys.hpp"

#include <utility>

namespace arcpatch::json {
namespace {

// Both branches are made a `value`, as the conditional needs one common type. Null keeps a missing
// entry apart from one of 0 bytes.
value size_or_null(bool there, std::int64_t size) { return there ? value(size) : value(nullptr); }

// An entry can be missing on either side, so each size has its own test: one found only in the
// release has a null size and a numeric release_size.
value differing_of(const manifest::differing_entry& entry) {
  return {{"index", entry.index},
          {"size", size_or_null(entry.in_archive, entry.size)},
          {"readable", entry.readable},
          {"release_size", size_or_null(entry.in_release, entry.release_size)}};
}

value release_of(const manifest::release_comparison& release) {
  value differing = value::array();
  for (const manifest::differing_entry& entry : release.differing) {
    differing.push_back(differing_of(entry));
  }
  return {{"manifest", release.file},
          {"label", release.label},
          {"description", release.release.description},
          {"archive_name", release.release.archive_name},
          {"entry_count", release.release.entries.size()},
          {"fingerprint", fingerprint_hex(release.release.fingerprint)},
          {"same_layout", release.same_layout},
          {"matches", release.matches()},
          {"differing", std::move(differing)},
          {"patched", release.patched}};
}

}  // namespace

void record_manifest(document& made, const manifest::made_manifest& manifest) {
  made.note_change();
  made.keys()["manifest"] = {
      {"file", manifest.name}, {"entries", manifest.entries}, {"bytes", manifest.bytes}};
}

void record_verification(document& verified, const manifest::verification& verification) {
  value releases = value::array();
  for (const manifest::release_comparison& release : verification.releases) {
    releases.push_back(release_of(release));
  }
  // `closest` must be an index into `releases`, so there has to be at least one release. The array
  // above keeps the same order, so the index written under "closest" finds the same release in the
  // document.
  const manifest::release_comparison& closest = verification.releases[verification.closest];
  value& keys = verified.keys();
  keys["entry_count"] = verification.entry_count;
  keys["unreferenced"] = verification.unreferenced;
  keys["releases"] = std::move(releases);
  keys["closest"] = verification.closest;
  // The verdict of the whole verify is that of the closest release alone.
  keys["matches"] = closest.matches();
}

// The other patches are held as indexes into `patches` and written as file names, so `patches`
// must be the same list, in the same order, that the indexes were made for.
void record_status(document& looked, const std::vector<patch_status::patch_status>& patches) {
  value listed = value::array();
  for (const patch_status::patch_status& patch : patches) {
    value entries = value::array();
    for (const patch_status::entry_status& entry : patch.entries) {
      value other = nullptr;
      // `other` is used as an index in this state only; in the others the key stays null.
      if (entry.state == patch_status::entry_state::other_patch) other = patches[entry.other].file;
      // A negative size means there is none to tell and becomes null, while 0 is written as 0.
      entries.push_back({{"index", entry.index},
                         {"state", patch_status::state_words(entry.state)},
                         {"size", entry.size < 0 ? value(nullptr) : value(entry.size)},
                         {"other_patch", std::move(other)}});
    }
    value conflicts = value::array();
    for (std::size_t other : patch.conflicts_with) conflicts.push_back(patches[other].file);
    listed.push_back({{"patch", patch.file},
                      {"state", patch_status::state_words(patch.state)},
                      {"conflicts_with", std::move(conflicts)},
                      {"entries", std::move(entries)}});
  }
  looked.keys()["patches"] = std::move(listed);
}

}  // namespace arcpatch::json
