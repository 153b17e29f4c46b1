/*
 * Works out which folders a power cut could leave behind a recorded run, and rebuilds any one of
 * them on request. durable_at finds the flush that settles each call; crash_states compares those
 * indices with each cut point to list the states, and build replays the calls a state kept onto
 * the folder from before. States hold only indices and sector flags, so build and describe need
 * the same run the states were made from.
 */
#include "powercut/crash_states.hpp"

#include <algorithm>
#include <map>
#include <random>

namespace arcpatch::testing {
namespace {

// Mersenne twister bits, not a distribution: the same draws from every standard library.
std::vector<bool> some_sectors(std::mt19937& random, std::size_t count) {
  std::vector<bool> kept(count);
  for (std::size_t i = 0; i < count; ++i) kept[i] = (random() & 1) != 0;
  return kept;
}

// "call 3 (write game.arc at 0, 512 bytes)", marked when an earlier run made it.
std::string call_text(const recorded_calls& run, std::size_t i) {
  return "call " + std::to_string(i + 1) + " (" + describe(run.calls[i]) +
         (i < run.resumed_at ? ", by the run before" : "") + ")";
}

}  // namespace

// For a write to A, a rename, an fsync of B and an fsync of A, numbered 0 to 3, the result is 3,
// 2, 2, 3: the rename is settled by B's flush, the write has to wait for A's own.
std::vector<std::size_t> durable_at(const std::vector<fs_call>& calls) {
  std::vector<std::size_t> result(calls.size());
  // From the end backwards, the next flush of anything, of each file and of everything.
  std::size_t any = NEVER;
  std::size_t everything = NEVER;
  std::map<file_id, std::size_t> of_file;
  for (std::size_t i = calls.size(); i-- > 0;) {
    const fs_call& call = calls[i];
    // Looked up before this call's own flush is noted below, so the entries describe later flushes
    // only. A call that changes nothing has nothing to lose and counts as durable at once.
    if (call.changes_nothing()) {
      result[i] = i;
    } else if (call.is_data()) {
      auto own = of_file.find(call.file);
      result[i] = std::min(everything, own == of_file.end() ? NEVER : own->second);
    } else {
      result[i] = any;
    }
    if (!call.flushes()) continue;
    any = i;
    if (call.kind == call_kind::sync_all) everything = i;
    of_file[call.file] = i;
  }
  return result;
}

const char* cut_kind_name(cut_kind kind) {
  switch (kind) {
    case cut_kind::everything:
      return "every call so far";
    case cut_kind::flushed_only:
      return "only the flushed calls";
    case cut_kind::one_lost:
      return "one unflushed call lost";
    case cut_kind::torn_sectors:
      return "random sectors of the unflushed writes";
  }
  return "";
}

folder_state crash_state::build(const recorded_calls& run) const {
  std::vector<std::size_t> durable = durable_at(run.calls);
  std::map<std::size_t, const std::vector<bool>*> sectors;
  for (const auto& [call, kept] : torn) sectors[call] = &kept;
  folder_state state = run.before;
  for (std::size_t i = 0; i < point; ++i) {
    // `point` is a count and durable[i] an index: a call settled by the flush at index 4 is on the
    // disk from point 5 on. NEVER is never below a point.
    bool reached = durable[i] < point;
    if (kind == cut_kind::flushed_only && !reached) continue;
    // `lost` is 0 in the other kinds too, so without the test of the kind they would all drop the
    // first call.
    if (kind == cut_kind::one_lost && i == lost) continue;
    auto tear = sectors.find(i);
    apply(state, run.calls[i], tear == sectors.end() ? nullptr : tear->second);
  }
  return state;
}

std::string crash_state::describe(const recorded_calls& run) const {
  std::string calls = std::to_string(run.calls.size());
  std::string text = point == 0 ? "power cut before the first of " + calls + " calls"
                                : "power cut after " + call_text(run, point - 1) + " of " + calls;
  text += std::string(", ") + cut_kind_name(kind);
  if (kind == cut_kind::one_lost) text += ": " + call_text(run, lost);
  if (kind == cut_kind::torn_sectors) {
    text += " (draw " + std::to_string(draw + 1) + "):";
    for (const auto& [call, kept] : torn) {
      text += " call " + std::to_string(call + 1) + " kept " +
              std::to_string(std::count(kept.begin(), kept.end(), true)) + " of " +
              std::to_string(kept.size()) + " sectors;";
    }
    text.pop_back();
  }
  if (finished) text += "; the run had finished";
  return text;
}

// A point with 4 pending calls, 2 of them writes, and 3 draws gives 2 + 4 + 3 = 9 states. One
// generator serves all points in turn, so a change in the order of the draws changes the torn
// states for a given seed.
std::vector<crash_state> crash_states(const recorded_calls& run, std::size_t finish, unsigned seed,
                                      unsigned draws) {
  const std::vector<fs_call>& calls = run.calls;
  std::vector<std::size_t> durable = durable_at(calls);
  std::mt19937 random(seed);
  std::vector<crash_state> states;
  // Whether every call up to `finish` is in the state whole.
  auto holds_the_finish = [&](std::size_t point, auto&& whole) {
    // `finish` is an index, so that call has returned only once the point is past it.
    if (finish == NEVER || point <= finish) return false;
    for (std::size_t i = 0; i <= finish; ++i) {
      if (!whole(i)) return false;
    }
    return true;
  };
  for (std::size_t point = run.resumed_at; point <= calls.size(); ++point) {
    auto reached = [&](std::size_t i) { return durable[i] < point; };
    std::vector<std::size_t> pending;
    // Starts at 0, not at resumed_at, because calls of earlier runs may still be waiting for a
    // flush.
    for (std::size_t i = 0; i < point; ++i) {
      if (!reached(i)) pending.push_back(i);
    }

    crash_state all{point, cut_kind::everything};
    all.finished = holds_the_finish(point, [](std::size_t) { return true; });
    states.push_back(all);

    crash_state flushed{point, cut_kind::flushed_only};
    // At the last point the run has returned, so what its flushes kept is judged as finished even
    // when `finish` is NEVER.
    flushed.finished = point == calls.size() || holds_the_finish(point, reached);
    states.push_back(flushed);

    for (std::size_t lost : pending) {
      crash_state one{point, cut_kind::one_lost, lost};
      // Losing a call after `finish` leaves the state finished: with finish 5, losing call 7 does,
      // losing call 3 does not.
      one.finished = holds_the_finish(point, [&](std::size_t i) { return i != lost; });
      states.push_back(one);
    }

    std::vector<std::size_t> writes;
    for (std::size_t i : pending) {
      if (calls[i].is_data()) writes.push_back(i);
    }
    if (writes.empty()) continue;
    for (unsigned draw = 0; draw < draws; ++draw) {
      crash_state torn{point, cut_kind::torn_sectors, 0, draw};
      for (std::size_t i : writes) {
        // Must cut the write exactly as apply does with the same offset and size, since apply
        // reads one flag for each piece.
        auto count =
            sector_pieces(calls[i].offset, static_cast<std::int64_t>(calls[i].data.size())).size();
        torn.torn.emplace_back(i, some_sectors(random, count));
      }
      // A torn write up to `finish` is whole only if the draw happened to keep all its sectors.
      torn.finished = holds_the_finish(point, [&](std::size_t i) {
        for (const auto& [call, kept] : torn.torn) {
          if (call == i) return std::all_of(kept.begin(), kept.end(), [](bool k) { return k; });
        }
        return true;
      });
      states.push_back(std::move(torn));
    }
  }
  return states;
}

}  // namespace arcpatch::testing
