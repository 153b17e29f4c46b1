#pragma once

namespace arcpatch {

enum exit_status : int {
  exit_applied = 0,  // every replacement found was applied
  exit_refused = 1,  // nothing was applied; the archive is as it was
  exit_usage = 2,    // the command line was wrong; nothing was opened
  exit_damaged = 3,  // a failure struck after bytes inside the archive had begun to change
};

}  // namespace arcpatch
