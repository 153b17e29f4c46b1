#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "archive/archive_file.hpp"
#include "common/failure.hpp"
#include "journal/rollback_journal.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// How a mode uses the archive's journal.
enum class journal_use {
  recover,    // play back an unfinished one
  look_only,  // change nothing: refuse while one is unfinished (dry runs, listing)
};

// Told of the archive as a mode that may change it opens it and recovers it.
class archive_observer : public output_guard {
 public:
  // A journal that a run cut off has left is about to be played back.
  virtual void recovering() {}
  // What recovery did with a journal that a run cut off had left.
  virtual void recovered(recovery_outcome /*outcome*/) {}
};

// Looks, under the archive's lock, for a journal that a run cut off has left at `journal_path`,
// and plays it back where the mode may write. `archive` must be locked and opened for update unless
// `use` is look_only. Gives the journal, if there is one. `stop_requested` (which may be empty) is
// asked while recovery reads, and once more after it: a stop while it reads leaves everything as it
// was, and a stop that came while it wrote ends the mode once it is complete, saying (as
// after_recovery words it) that nothing was changed after it.
std::optional<rollback_journal> guard_with_journal(const std::filesystem::path& journal_path,
                                                   platform::file& archive, journal_use use,
                                                   archive_observer& observer,
                                                   std::span<std::byte> buffer,
                                                   const std::function<int()>& stop_requested = {});

// The archive of a mode that may change it, opened (only for reading on a dry run), locked, and
// recovered: with its journal, if it has one.
struct guarded_archive {
  archive_file archive;
  std::optional<rollback_journal> journal;
  recovery_outcome recovered = recovery_outcome::nothing;
};

guarded_archive open_and_recover(const std::filesystem::path& archive_path, bool dry_run,
                                 archive_observer& observer, std::span<std::byte> buffer,
                                 const std::function<int()>& stop_requested);

// Whether `error` is a stop that ended a mode with the archive as its recovery, which did
// `recovered`, left it, where that recovery changed the archive.
bool stopped_after_changing_recovery(recovery_outcome recovered, const failure& error);

// Runs `mode`: what a mode does on the archive once its recovery, which did `recovered`, is
// complete. A stop that ends it before it has changed anything itself says, where the recovery
// changed the archive, that nothing was changed after the recovery: "nothing was changed" would
// not be true. This is the one place that picks between the two.
template <typename Mode>
void after_recovery(recovery_outcome recovered, Mode&& mode) {
  try {
    mode();
  } catch (const failure& error) {
    if (!stopped_after_changing_recovery(recovered, error)) throw;
    throw failure::interrupted_after_recovery(error.file(), error.stop_signal());
  }
}

// For the modes that only read the archive: refuses while a run cut off has left its journal
// unfinished, since the archive may then hold neither its old state nor its new one.
void refuse_while_unfinished(const archive_file& archive);

}  // namespace arcpatch
