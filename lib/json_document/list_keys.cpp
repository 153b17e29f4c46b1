/*
 * Turns an archive listing or a patch summary, both read beforehand, into keys of the JSON
 * document. Each recorder builds its array of entries first, then sets the single keys and moves
 * the array in last. A patch listing takes the keys of each release from release_keys, which the
 * making of a patch uses too, so both describe a release in the same shape.
 */
#include "json_document/list_keys.hpp"

#include <utility>

namespace arcpatch::json {

void record_listing(document& listed, const archive_listing& listing) {
  value entries = value::array();
  for (const listed_entry& entry : listing.entries) {
    // Stays null for a sound record, so the key is present in every entry and a reader tests for
    // null.
    value problem = nullptr;
    if (entry.problem != record_problem::none) problem = problem_name(entry.problem);
    entries.push_back({{"index", entry.index},
                       {"offset", entry.offset},
                       {"size", entry.size},
                       {"opaque", entry.opaque},
                       {"problem", std::move(problem)}});
  }
  value& keys = listed.keys();
  keys["contents"] = "archive";
  keys["length"] = listing.length;
  keys["entry_count"] = listing.entry_count;
  keys["unreferenced"] = listing.unreferenced;
  keys["entries"] = std::move(entries);
}

// The whole of `releases` is needed beside the one described, because the count of differing
// entries is relative to the list. The fingerprint goes out as hex text: a 64-bit number can pass
// 2^53, beyond which readers that hold numbers as doubles lose digits.
value release_keys(const std::vector<patch_file::release_fields>& releases,
                   const patch_file::release_fields& release) {
  return {
      {"name", release.name},
      {"description", release.description},
      {"fingerprint", fingerprint_hex(release.fingerprint)},
      {"entries_with_other_old_data", patch_file::entries_with_other_old_data(releases, release)}};
}

void record_patch_listing(document& listed, const patch_file::patch_summary& patch,
                          const std::string& operand) {
  const patch_file::patch_header& header = patch.header;
  value entries = value::array();
  for (const patch_file::patch_entry& entry : patch.entries) {
    entries.push_back({{"index", entry.index},
                       {"old_size", entry.old_size},
                       {"new_size", entry.new_size},
                       {"placement", entry.in_place ? "in place" : "appended"},
                       {"coded_size", entry.coded_size},
                       {"solid", entry.solid}});
  }
  value& keys = listed.keys();
  keys["contents"] = "patch";
  keys["patch"] = operand;
  keys["length"] = patch.length;
  keys["format_version"] = header.version;
  keys["made_by"] = header.made_by;
  keys["archive"] = {{"name", header.archive_name},
                     {"entry_count", header.archive_entry_count},
                     {"fingerprint", fingerprint_hex(header.archive_fingerprint)}};
  keys["description"] = header.description;
  keys["revertible"] = header.carries_overwritten_data();
  // Set to null first, so that a patch without a base manifest still has the key.
  keys["manifest"] = nullptr;
  if (patch.base_manifest) {
    keys["manifest"] = {{"entry_count", patch.base_manifest->entries.size()},
                        {"length", patch.base_manifest->archive_length}};
  }
  // With no releases the loop adds nothing and the key holds an empty array, not null.
  value releases = value::array();
  for (const patch_file::release_fields& release : patch.releases) {
    releases.push_back(release_keys(patch.releases, release));
  }
  keys["releases"] = std::move(releases);
  keys["entries"] = std::move(entries);
}

}  // namespace arcpatch::json
