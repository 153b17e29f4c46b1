#pragma once

#include "api/request.hpp"

namespace arcpatch::api {

// Refuses the request, before anything is written, when one of the caller's kept-out handles is a
// file that its mode reads or writes, as the names lead to them now: the archive and its journal;
// the patch that make patch writes and apply and revert read; the old data that apply keeps for a
// patch that leaves it out; the replacement files that a patch run and make patch read, or the
// files that an extraction would replace. The archive's entry count is not known yet: every name
// from 00000.raw to 65535.raw in the folder counts, or for an extraction of the entries given,
// theirs. The failure names every handle that is one (failure::kept_out), and the first of them.
void refuse_kept_out_mode_files(const arcpatch_request& request);

}  // namespace arcpatch::api
