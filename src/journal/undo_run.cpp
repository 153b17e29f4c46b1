#include "journal/undo_run.hpp"

#include "archive/locked_archive.hpp"
#include "common/failure.hpp"
#include "patch/copy_buffer.hpp"

namespace arcpatch {
namespace {

constexpr std::size_t UNDO_BUFFER_BYTES = std::size_t{1} << 20;

}  // namespace

void undo_last_run(const undo_settings& settings, undo_observer& observer) {
  archive_file archive = open_archive_file(settings.archive, settings.dry_run);
  observer.archive_opened(archive.info.identity);
  lock_archive(archive);
  copy_buffer buffer(UNDO_BUFFER_BYTES);
  std::optional<rollback_journal> journal = guard_with_journal(
      settings.archive, archive.file,
      settings.dry_run ? journal_use::look_only : journal_use::recover, observer, buffer.bytes());
  if (!journal) throw failure(archive.file.name(), "there is no run to undo: it has no journal");
  undo_plan plan = journal->plan_undo(
      archive.file, identify_archive(archive.file, archive.file.info().size), buffer.bytes());
  observer.undo_planned(plan);
  if (!settings.dry_run) journal->undo(archive.file, plan, buffer.bytes());
}

}  // namespace arcpatch
