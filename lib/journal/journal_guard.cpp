/*
 * Stands between a mode and an archive whose last run may have been cut off. Opening the journal
 * shows whether it is unfinished; then it is either played back or the mode is refused with a
 * failure. Both guard_with_journal and open_and_recover go through recover_journal, while
 * refuse_while_unfinished only looks. A stop requested during recovery's writes is raised after
 * they are complete, worded by what recovery did.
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

// A stop that came while recovery wrote waited for it to complete, and ends the mode now.
void stop_after_recovery(recovery_outcome outcome, const platform::file& archive,
                         const std::function<int()>& stop_requested) {
  // The failure is thrown inside after_recovery so that its handler can replace it when recovery
  // changed the archive. Thrown outside, it would say that nothing was changed.
  after_recovery(outcome, [&] {
    // An empty function counts as no stop, as does a result of 0; any other value is the signal to
    // report.
    if (int signal = stop_requested ? stop_requested() : 0) {
      throw failure::interrupted(archive.name(), signal);
    }
  });
}

struct recovered_journal {
  std::optional<rollback_journal> journal;
  recovery_outcome outcome = recovery_outcome::nothing;
};

recovered_journal recover_journal(const std::filesystem::path& journal_path,
                                  platform::file& archive, journal_use use,
                                  archive_observer& observer, std::span<std::byte> buffer,
                                  const std::function<int()>& stop_requested) {
  // Looking only needs read access. Recovery writes the journal's header, so it needs update;
  // neither asks for a missing journal to be created.
  platform::companion_access access = use == journal_use::look_only
                                          ? platform::companion_access::read
                                          : platform::companion_access::update;
  recovered_journal found{rollback_journal::open(journal_path, archive.info(), access)};
  if (!found.journal) return found;
  rollback_journal& journal = *found.journal;
  // Comes before the observer is told and before recover is called, so a dry run leaves both files
  // as they were.
  if (journal.unfinished() && use == journal_use::look_only) refuse_unfinished(archive, journal);
  if (journal.unfinished()) {
    observer.recovering();
    // The identity is taken from the archive as it is now, with its present size, for recover to
    // compare with what the journal's header recorded.
    found.outcome = journal.recover(archive, identify_archive(archive, archive.info().size), buffer,
                                    stop_requested);
    // Reported before the stop is looked at, so the observer learns the outcome even when the next
    // line throws.
    observer.recovered(found.outcome);
    stop_after_recovery(found.outcome, archive, stop_requested);
  }
  return found;
}

}  // namespace

bool stopped_after_changing_recovery(recovery_outcome recovered, const failure& error) {
  // completed_run is left out on purpose: there recovery only flushes the archive and marks the
  // journal finished, without altering the archive's bytes.
  bool changed = recovered == recovery_outcome::undid_run ||
                 recovered == recovery_outcome::completed_undo ||
                 recovered == recovery_outcome::completed_compaction;
  // All three must hold: a failure that is no stop keeps its own message, and so does a stop after
  // the mode itself changed the archive.
  return changed && error.stop_signal() != 0 && error.state() == archive_state::unchanged;
}

std::optional<rollback_journal> guard_with_journal(const std::filesystem::path& journal_path,
                                                   platform::file& archive, journal_use use,
                                                   archive_observer& observer,
                                                   std::span<std::byte> buffer,
                                                   const std::function<int()>& stop_requested) {
  // The outcome is dropped here; a caller that needs it for after_recovery gets it from
  // open_and_recover.
  return recover_journal(journal_path, archive, use, observer, buffer, stop_requested).journal;
}

void refuse_while_unfinished(const archive_file& archive) {
  std::optional<rollback_journal> journal = rollback_journal::open(
      archive.paths.journal, archive.file.info(), platform::companion_access::read);
  // No journal, or one whose run ended, lets the mode go on.
  if (journal && journal->unfinished()) refuse_unfinished(archive.file, *journal);
}

guarded_archive open_and_recover(const std::filesystem::path& archive_path, bool dry_run,
                                 archive_observer& observer, std::span<std::byte> buffer,
                                 const std::function<int()>& stop_requested) {
  archive_file archive = open_archive(
      archive_path, dry_run ? archive_access::update_dry_run : archive_access::update, observer);
  recovered_journal found = recover_journal(archive.paths.journal, archive.file,
                                            dry_run ? journal_use::look_only : journal_use::recover,
                                            observer, buffer, stop_requested);
  // Recovery may have cut the archive back.
  archive.info = archive.file.info();
  // The outcome goes along so that the caller can pass it to after_recovery around its own work.
  return {std::move(archive), std::move(found.journal), found.outcome};
}

}  // namespace arcpatch
