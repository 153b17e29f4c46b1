#pragma once

#include "inspect/archive_listing.hpp"
#include "json_document/document.hpp"
#include "patch_file/patch_reader.hpp"

namespace arcpatch::json {

// The keys of -t for an archive: its length, entry count, unreferenced bytes and table.
void record_listing(document& listed, const archive_listing& listing);

// The keys of -t for a patch file: `patch` is the operand.
void record_patch_listing(document& listed, const patch_file::patch_summary& patch,
                          const std::string& operand);

}  // namespace arcpatch::json
