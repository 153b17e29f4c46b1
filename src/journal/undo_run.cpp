#include "journal/undo_run.hpp"

#include "archive/archive_file.hpp"
#include "common/copy_buffer.hpp"
#include "common/failure.hpp"

namespace arcpatch {
namespace {

constexpr std::size_t UNDO_BUFFER_BYTES = std::size_t{1} << 20;

void stop_if_requested(const undo_settings& settings, const platform::file& archive) {
  if (!settings.stop_requested) return;
  if (int signal = settings.stop_requested()) throw failure::interrupted(archive.name(), signal);
}

// The undo itself, on the archive that its recovery left.
void undo_recovered(const undo_settings& settings, undo_observer& observer, guarded_archive& opened,
                    std::span<std::byte> buffer) {
  platform::file& archive = opened.archive.file;
  std::optional<rollback_journal>& journal = opened.journal;
  if (!journal) throw failure(archive.name(), "there is no run to undo: it has no journal");
  undo_plan plan = journal->plan_undo(archive, identify_archive(archive, opened.archive.info.size),
                                      buffer, settings.stop_requested);
  stop_if_requested(settings, archive);
  observer.undo_planned(plan);
  if (settings.dry_run) return;
  // The last point where nothing has been written: from the journal's mark on, the undo goes to
  // its end whatever comes, as the next recovery would carry it there.
  stop_if_requested(settings, archive);
  journal->undo(archive, plan, buffer);
}

}  // namespace

void undo_last_run(const undo_settings& settings, undo_observer& observer) {
  copy_buffer buffer(UNDO_BUFFER_BYTES);
  guarded_archive opened = open_and_recover(settings.archive, settings.dry_run, observer,
                                            buffer.bytes(), settings.stop_requested);
  after_recovery(opened.recovered,
                 [&] { undo_recovered(settings, observer, opened, buffer.bytes()); });
}

}  // namespace arcpatch
