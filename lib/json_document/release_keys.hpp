#pragma once

#include <vector>

#include "json_document/document.hpp"
#include "manifest/manifest_maker.hpp"
#include "manifest/verify.hpp"
#include "patch_status/patch_status.hpp"

namespace arcpatch::json {

// The keys of the manifest a make manifest wrote.
void record_manifest(document& made, const manifest::made_manifest& manifest);
// The keys of a verify: every release compared, the closest, the unreferenced bytes.
void record_verification(document& verified, const manifest::verification& verification);
// The keys of a status: each patch and its entries.
void record_status(document& looked, const std::vector<patch_status::patch_status>& patches);

}  // namespace arcpatch::json
