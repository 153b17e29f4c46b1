#pragma once

#include "inspect/archive_listing.hpp"
#include "json_document/document.hpp"
#include "patch_file/patch_reader.hpp"

namespace arcpatch::json {

// The keys of -t for an archive: its length, entry count, unreferenced bytes and table.
void record_listing(document& listed, const archive_listing& listing);

// One release of a patch made for several: its name, description, fingerprint and how many
// entries hold other old data there than in the first of `releases`.
value release_keys(const std::vector<patch_file::release_fields>& releases,
                   const patch_file::release_fields& release);

// The keys of -t for a patch file: `patch` is the operand; `releases` is empty for a patch
// made for one archive.
void record_patch_listing(document& listed, const patch_file::patch_summary& patch,
                          const std::string& operand);

}  // namespace arcpatch::json
