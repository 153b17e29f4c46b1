#pragma once

#include <cstdint>

#include "patch_file/patch_reader.hpp"
#include "patch_file/staged_run.hpp"
#include "patch_run/run_observer.hpp"

namespace arcpatch::patch_file {

// What the archive holds for one entry of a patch.
enum class entry_verdict {
  apply,            // the patch's old data: it gets the new data
  already_applied,  // the patch's new data: it is left alone
  does_not_match,   // neither: the patch is refused
};

using apply_settings = staged_run_settings;

// Told of an apply as it goes: first of each entry's verdict, then of the patch run.
class apply_observer : public run_observer {
 public:
  // `held` is the size of the entry's data in the archive, or -1 when it has no such entry.
  virtual void entry_checked(const patch_entry& /*entry*/, entry_verdict /*verdict*/,
                             std::int64_t /*held*/) {}
  // The archive is not the one the patch was made for; told after every entry's verdict, whether
  // the patch then applies or not.
  virtual void identity_differs(const patch_header& /*made_for*/, std::int32_t /*entry_count*/,
                                std::uint64_t /*fingerprint*/) {}
  // Every entry holds its new data already: nothing is written.
  virtual void nothing_to_apply() {}
};

// Puts the patch's new data into the archive in one patch run, under the archive's lock and
// after its recovery, once every entry of the patch has been checked against it; or refuses the
// whole patch with the archive unchanged. The new data is decoded into a folder of its own
// beside the archive, on the same file system, and the run reads it from there; the folder goes
// away however the apply ends, and one that a killed apply left goes at the next apply.
void apply_patch(const apply_settings& settings, apply_observer& observer);

}  // namespace arcpatch::patch_file
