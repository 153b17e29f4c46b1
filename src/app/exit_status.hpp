#pragma once

namespace arcpatch {

enum exit_status : int {
  exit_applied = 0,  // every replacement found was applied
  exit_refused = 1,  // nothing was applied; the archive is as it was
  exit_usage = 2,    // the command line was wrong; nothing was opened
  exit_damaged = 3,  // a failure struck after bytes inside the archive had begun to change
  // Plus the number of the signal that stopped the run, as shells report a program a signal
  // ended: 130 for SIGINT. The archive is as it was.
  exit_stopped_by_signal = 128,
};

}  // namespace arcpatch
