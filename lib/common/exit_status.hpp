#pragma once

namespace arcpatch {

// Each status with its name as the JSON document gives it: the table in docs/exit-status.md and
// the manual, which a test holds to these values.
enum exit_status : int {
  exit_applied = 0,  // done: the mode did what was asked
  exit_refused = 1,  // refused: nothing stood; the archive is as it was
  exit_usage = 2,    // usage: the command line was wrong; nothing was changed
  exit_damaged = 3,  // may_differ: bytes inside the archive had begun to change
  // stopped: plus the number of the signal that stopped the run, as shells report a program a
  // signal ended: 130 for SIGINT. The archive is as it was.
  exit_stopped_by_signal = 128,
};

}  // namespace arcpatch
