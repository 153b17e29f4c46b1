#pragma once

#include <cstdint>
#include <string>

#include "patch_file/patch_reader.hpp"
#include "patch_file/staged_run.hpp"
#include "patch_run/run_observer.hpp"

namespace arcpatch::patch_file {

using revert_settings = staged_run_settings;

// Why an entry refuses a revert.
enum class revert_refusal {
  cannot_revert,  // it does not hold the patch's new data, or its old data is not as recorded
  // An appended entry whose old data is gone from where it lay, as a compaction takes away data
  // that no record points to: the range lies past the archive's end, or holds other bytes.
  old_data_compacted,
};

// Told of a revert as it goes: of each entry that refuses it, then of the patch run.
class revert_observer : public run_observer {
 public:
  // The entry does not hold the patch's new data, or its old data is gone: `why` says which.
  virtual void entry_refused(const patch_entry& /*entry*/, const std::string& /*why*/,
                             revert_refusal /*kind*/) {}
  // Before the run: the archive goes from `length` bytes to `cut_to`, the new data the patch
  // appended at its end cut off with the padding the run wrote around it.
  virtual void tail_cut(std::int64_t /*length*/, std::int64_t /*cut_to*/) {}
  // Before the run: the appended new data that nothing refers to once the records are back and
  // that stays below the archive's end.
  virtual void left_unreferenced(std::int64_t /*bytes*/, std::size_t /*entries*/) {}
  // Before the run, once every entry has been checked: the entry's record goes back to its old
  // size and offset (a movie's old bytes are then written back there by the run).
  virtual void record_restored(const patch_entry& /*entry*/) {}
};

// Takes the patch back out of the archive in one patch run, under the archive's lock and after
// its recovery, once each entry of the patch has been found holding the patch's new data and
// its old data where it was: an appended entry's record points at its old data again, which
// must still lie where it did; a movie's overwritten bytes are decoded against its new data
// and written back over it. Otherwise it refuses with the archive unchanged. The appended new
// data is cut off where it ends the archive and nothing else points into it (see revert_cut);
// elsewhere it stays, which keeps every byte a later run left as it was.
void revert_patch(const revert_settings& settings, revert_observer& observer);

}  // namespace arcpatch::patch_file
