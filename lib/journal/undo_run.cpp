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

}  // namespace

void undo_last_run(const undo_settings& settings, undo_observer& observer) {
  copy_buffer buffer(UNDO_BUFFER_BYTES);
  // A recovery that changed the archive leaves no run to undo, which the plan refuses before it
  // looks for a stop: the one stop after it is the one that open_and_recover words.
  auto [archive, journal, recovered] = open_and_recover(
      settings.archive, settings.dry_run, observer, buffer.bytes(), settings.stop_requested);
  if (!journal) throw failure(archive.file.name(), "there is no run to undo: it has no journal");
  undo_plan plan =
      journal->plan_undo(archive.file, identify_archive(archive.file, archive.info.size),
                         buffer.bytes(), settings.stop_requested);
  stop_if_requested(settings, archive.file);
  observer.undo_planned(plan);
  if (settings.dry_run) return;
  // The last point where nothing has been written: from the journal's mark on, the undo goes to
  // its end whatever comes, as the next recovery would carry it there.
  stop_if_requested(settings, archive.file);
  journal->undo(archive.file, plan, buffer.bytes());
}

}  // namespace arcpatch
