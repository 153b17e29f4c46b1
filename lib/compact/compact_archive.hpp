#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "compact/compaction_plan.hpp"
#include "journal/journal_guard.hpp"

namespace arcpatch {

struct compact_settings {
  std::filesystem::path archive;
  // Where a compacted copy goes, the archive left alone; none: the archive is compacted in place.
  std::optional<std::filesystem::path> output;
  bool dry_run = false;  // say what would be given back and moved, change nothing
  // Asked while the compaction reads and checks, up to the journal's mark that it has begun:
  // the number of a signal that asks it to stop, or 0 to go on. Never asked once data moves.
  std::function<int()> stop_requested;
};

class compact_observer : public archive_observer {
 public:
  // The plan, told before anything changes; on a dry run nothing more happens.
  virtual void compaction_planned(const compaction_plan& /*plan*/) {}
  // `bytes` more bytes moved, or copied into the output.
  virtual void bytes_moved(std::int64_t /*bytes*/) {}
  // Every chunk is in place: the table and the cut follow.
  virtual void compaction_finishing() {}
};

// Moves the data of the archive's entries toward its start, so that the data area keeps no
// unreferenced bytes but alignment padding, and cuts the archive at the end; or writes that
// compacted archive to `output`, a new file. All or nothing: cut off at any moment, the archive
// is as it was or, once the journal says the compaction has begun, the next run completes it.
void compact_archive(const compact_settings& settings, compact_observer& observer);

}  // namespace arcpatch
