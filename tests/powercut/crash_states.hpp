#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "powercut/call_log.hpp"
#include "powercut/folder_state.hpp"

namespace arcpatch::testing {

// What a run did to its folder: the folder before it and every call it made, in order. A run that
// went on from where earlier ones stopped (see continue_run) has their calls first: what they left
// unflushed is still volatile while it runs, so a power cut can lose it as it loses the run's own.
struct recorded_calls {
  folder_state before;
  std::vector<fs_call> calls;
  std::size_t resumed_at = 0;  // where the last run's calls begin; power cuts come from there on
};

inline constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

// When each call reaches the disk for certain: the index of the call that makes it durable
// (itself, for a flush), or NEVER. A write, which holds a file's data and may grow it, is
// durable at the next fsync or fdatasync of its own file; a create, truncate, extend, rename,
// unlink or link at the next flush of anything, as a journalling file system commits its
// metadata in order.
std::vector<std::size_t> durable_at(const std::vector<fs_call>& calls);

enum class cut_kind {
  everything,    // every call so far reached the disk
  flushed_only,  // only what a flush had made durable
  one_lost,      // every call but one that was not yet durable
  torn_sectors,  // what was durable, the other calls, and some sectors of the unflushed writes
};

const char* cut_kind_name(cut_kind kind);

// One state a power cut can leave: at `point`, when the first `point` calls had returned.
struct crash_state {
  std::size_t point = 0;
  cut_kind kind = cut_kind::everything;
  std::size_t lost = 0;  // one_lost: the call that did not reach the disk
  unsigned draw = 0;     // torn_sectors: which of the draws at this point
  // torn_sectors: the writes torn, each with a flag for each of its sector pieces
  std::vector<std::pair<std::size_t, std::vector<bool>>> torn;
  // Whether the state holds every call up to `finish` whole, or is what stayed on the disk
  // after the run returned (flushed_only at the end).
  bool finished = false;

  folder_state build(const recorded_calls& run) const;
  std::string describe(const recorded_calls& run) const;
};

// Every state a power cut can leave, at every point of the run from `run.resumed_at` on: every call
// so far, only the flushed calls, each unflushed call lost alone, and `draws` random subsets (from
// `seed`) of the unflushed writes' sectors. `finish` is the call after which the run counts as
// finished (its last flush of the file it was run for or of the folder), NEVER when there is none.
std::vector<crash_state> crash_states(const recorded_calls& run, std::size_t finish, unsigned seed,
                                      unsigned draws);

}  // namespace arcpatch::testing
