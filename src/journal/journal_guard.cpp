/*
 * Stands between opening an archive and using it: looks for the journal of a run that was cut off,
 * and either plays it back or refuses. Modes that may write go through open_and_recover or
 * guard_with_journal and get the journal to go on with; those that only read call
 * refuse_while_unfinished. Without a journal, or with one that is finished or idle, each lets the
 * mode proceed.
 */
#include "journal/journal_guard.hpp"

#include "common/failure.hpp"

namespace arcpatch {
namespace {

[[noreturn]] void refuse_unfinished(const platform::file& archive,
                                    const rollback_journal& journal) {
  throw failure(archive.name(), "a run that was cut off left its journal " + journal.name() +
                                    ": a patch run on the archive (without -n) undoes it first");
}

// A stop that came while recovery wrote waited for it to complete, and ends the mode now. Where
// recovery changed the archive, "nothing was changed" would not be true: nothing was, after it.
void stop_after_recovery(recovery_outcome outcome, const platform::file& archive,
                         const std::function<int()>& stop_requested) {
  // An empty function means that stops are not watched for; 0 means that none was requested.
  int signal = stop_requested ? stop_requested() : 0;
  if (signal == 0) return;
  // These two outcomes put old bytes back. After any other, such as a run found complete, the
  // plain interruption is thrown.
  if (outcome == recovery_outcome::undid_run || outcome == recovery_outcome::completed_undo) {
    throw failure::interrupted_after_recovery(archive.name(), signal);
  }
  throw failure::interrupted(archive.name(), signal);
}

}  // namespace

std::optional<rollback_journal> guard_with_journal(const std::filesystem::path& archive_path,
                                                   platform::file& archive, journal_use use,
                                                   archive_observer& observer,
                                                   std::span<std::byte> buffer,
                                                   const std::function<int()>& stop_requested) {
  // Looking only needs no write access to the journal.
  platform::companion_access access = use == journal_use::look_only
                                          ? platform::companion_access::read
                                          : platform::companion_access::update;
  std::optional<rollback_journal> journal =
      rollback_journal::open(archive_path, archive.info(), access);
  if (!journal) return journal;
  // Must come before the recovery branch, which writes to the archive.
  if (journal->unfinished() && use == journal_use::look_only) refuse_unfinished(archive, *journal);
  if (journal->unfinished()) {
    observer.recovering();
    recovery_outcome outcome = journal->recover(
        archive, identify_archive(archive, archive.info().size), buffer, stop_requested);
    // Reported before the stop is looked at, since that may throw and the user would not learn
    // what recovery did.
    observer.recovered(outcome);
    stop_after_recovery(outcome, archive, stop_requested);
  }
  return journal;
}

void refuse_while_unfinished(const std::filesystem::path& archive_path, platform::file& archive) {
  std::optional<rollback_journal> journal =
      rollback_journal::open(archive_path, archive.info(), platform::companion_access::read);
  // The journal is opened only for this look and closed on return.
  if (journal && journal->unfinished()) refuse_unfinished(archive, *journal);
}

guarded_archive open_and_recover(const std::filesystem::path& archive_path, bool dry_run,
                                 archive_observer& observer, std::span<std::byte> buffer,
                                 const std::function<int()>& stop_requested) {
  archive_file archive = open_archive(
      archive_path, dry_run ? archive_access::update_dry_run : archive_access::update, observer);
  // A dry run stops here if the journal is unfinished, because its plan would rest on an archive
  // in a half-changed state.
  std::optional<rollback_journal> journal = guard_with_journal(
      archive_path, archive.file, dry_run ? journal_use::look_only : journal_use::recover, observer,
      buffer, stop_requested);
  // Recovery may have cut the archive back.
  archive.info = archive.file.info();
  // The journal moves out along with the archive, so the caller goes on with the same open
  // handles; it is empty where none was found.
  return {std::move(archive), std::move(journal)};
}

}  // namespace arcpatch
