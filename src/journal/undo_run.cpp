#include "journal/undo_run.hpp"

#include "archive/archive_file.hpp"
#include "common/copy_buffer.hpp"
#include "common/failure.hpp"

namespace arcpatch {
namespace {

constexpr std::size_t UNDO_BUFFER_BYTES = std::size_t{1} << 20;

}  // namespace

void undo_last_run(const undo_settings& settings, undo_observer& observer) {
  copy_buffer buffer(UNDO_BUFFER_BYTES);
  auto [archive, journal] =
      open_and_recover(settings.archive, settings.dry_run, observer, buffer.bytes());
  if (!journal) throw failure(archive.file.name(), "there is no run to undo: it has no journal");
  undo_plan plan = journal->plan_undo(
      archive.file, identify_archive(archive.file, archive.info.size), buffer.bytes());
  observer.undo_planned(plan);
  if (!settings.dry_run) journal->undo(archive.file, plan, buffer.bytes());
}

}  // namespace arcpatch
