#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "powercut/power_cut.hpp"

namespace arcpatch::testing {

// The folder as a run left it after its first `kept` calls: what the kernel holds, flushed or not,
// and so what the next run finds, whether that run returned (all its calls) or was killed.
folder_state seen_after(const recorded_calls& run, std::size_t kept);

// Records `next` on the folder that `earlier` left after its first `kept` calls, with `edits` at
// ../edits, and puts it on top of them: the recording holds those calls, then the next run's, so
// that what `earlier` left unflushed stays volatile while the next run goes on, and its power cuts
// come from the next run's first call on (resumed_at).
recording continue_run(const recording& earlier, std::size_t kept, const command& next,
                       const std::map<std::string, bytes>& edits = {});

}  // namespace arcpatch::testing
