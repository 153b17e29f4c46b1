#pragma once

#include <vector>

#include "cli/options.hpp"
#include "cli/output_refusal.hpp"

namespace arcpatch {

// The files that the chosen mode reads or writes, as their names lead to them now, that no
// standard stream may go into: looked at before anything is written, the first progress line
// and a message that refuses the mode before it opens the archive included. They are the
// archive and its journal, which the mode looks at again as it opens the archive; the patch that
// --make-patch writes and --apply and --revert read; and the replacement files that a patch run,
// a dry run and --make-patch read, or the files that an extraction would replace. The archive's
// entry count is not known yet: every name from 00000.raw to 65535.raw in the folder counts, or
// for an extraction of the entries named, theirs.
std::vector<kept_file> files_of_mode(const options& chosen);

}  // namespace arcpatch
