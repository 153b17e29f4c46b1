#pragma once

#include "cli/options.hpp"

namespace arcpatch {

// A mode did what was asked, but its document could not be written (`error`): the caller would
// take the run for one that failed and changed nothing, or never know what it did. A run kept in
// the journal is undone, and the status says it refused; a change that cannot be taken back
// (--no-journal, an undo, the files of -x or --make-patch) stands, and the status says that bytes
// differ. Says which on standard error and gives the status.
int after_lost_document(const options& chosen, int error);

}  // namespace arcpatch
