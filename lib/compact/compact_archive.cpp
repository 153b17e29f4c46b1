#include "compact/compact_archive.hpp"

#include <algorithm>

#include "archive/archive_identity.hpp"
#include "common/copy_buffer.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "common/read_in_pieces.hpp"
#include "patch_file/output_names.hpp"
#include "patch_run/stop_check.hpp"

namespace arcpatch {
namespace {

constexpr auto CHUNK_BUFFER_BYTES = static_cast<std::size_t>(COMPACTION_CHUNK_BYTES);

// The digest of each chunk's bytes, for the journal, read while the compaction can still stop.
void take_digests(platform::file& archive, compaction_plan& plan, std::uint64_t nonce,
                  std::span<std::byte> buffer, const stop_check& stop) {
  for (compaction_chunk& chunk : plan.chunks) {
    stop.if_requested();
    std::span<std::byte> bytes = buffer.first(static_cast<std::size_t>(chunk.length));
    archive.read_exact_at(chunk.from, bytes);
    chunk.digest = chunk_digest(bytes, nonce);
  }
}

void move_in_place(archive_file& archive, rollback_journal& journal, const compaction_plan& plan,
                   std::span<std::byte> buffer, compact_observer& observer) {
  try {
    std::vector<chunk_source> sources(plan.chunks.size(), chunk_source::at_source);
    journal_stage stage(journal);
    move_chunks(archive.file, plan.chunks, sources, stage, buffer,
                [&](std::int64_t bytes) { observer.bytes_moved(bytes); });
    observer.compaction_finishing();
    journal.finish_compaction(archive.file, plan.new_table);
  } catch (failure& error) {
    error.mark_may_differ(
        "the compaction stopped halfway; the next run on the archive completes "
        "it from its journal " +
        journal.name());
    throw;
  }
}

// Once the recovery is complete: the plan, the digests, the journal, the moves.
void compact_recovered(const compact_settings& settings, compact_observer& observer,
                       guarded_archive& guarded, std::span<std::byte> buffer) {
  archive_file& archive = guarded.archive;
  stop_check stop(settings.stop_requested, archive.file);
  entry_table table = load_entry_table(archive.file, archive.info.size);
  compaction_plan plan = plan_compaction(table, archive.info.size, COMPACTION_CHUNK_BYTES);
  stop.if_requested();
  observer.compaction_planned(plan);
  if (settings.dry_run || plan.changes_nothing()) return;
  std::uint64_t nonce = rollback_journal::new_nonce();
  take_digests(archive.file, plan, nonce, buffer, stop);
  // The last point where nothing has been written: once the journal says the compaction has
  // begun, it goes to its end whatever comes, as the next recovery would carry it there.
  stop.if_requested();
  std::optional<rollback_journal>& journal = guarded.journal;
  if (!journal) {
    journal = rollback_journal::open(archive.paths.journal, archive.file.info(),
                                     platform::companion_access::create);
  }
  journal->begin_compaction(
      identify_archive(archive.file, table),
      {nonce, plan.original_length, plan.new_length, plan.chunks, &table, &plan.new_table});
  move_in_place(archive, *journal, plan, buffer, observer);
}

void compact_in_place(const compact_settings& settings, compact_observer& observer) {
  copy_buffer buffer(CHUNK_BUFFER_BYTES);
  guarded_archive guarded = open_and_recover(settings.archive, settings.dry_run, observer,
                                             buffer.bytes(), settings.stop_requested);
  after_recovery(guarded.recovered,
                 [&] { compact_recovered(settings, observer, guarded, buffer.bytes()); });
}

// Copies `length` bytes of the archive at `from` to `to` in the output.
void copy_into(platform::file& archive, platform::new_file& output, std::int64_t from,
               std::int64_t to, std::int64_t length, std::span<std::byte> buffer,
               const stop_check& stop, compact_observer& observer) {
  read_in_pieces(
      from, length, buffer,
      [&](std::int64_t at, std::span<std::byte> piece) {
        stop.if_requested();
        archive.read_exact_at(at, piece);
      },
      [&](std::span<const std::byte> piece) {
        output.write_at(to, piece);
        to += static_cast<std::int64_t>(piece.size());
        observer.bytes_moved(static_cast<std::int64_t>(piece.size()));
      });
}

// The archive as a compaction in place would leave it, byte for byte: what no chunk moves into
// stays as it lies, the padding between entries included.
void write_compacted(platform::file& archive, platform::new_file& output,
                     const compaction_plan& plan, std::span<std::byte> buffer,
                     const stop_check& stop, compact_observer& observer) {
  const archive_layout& layout = plan.new_table.layout();
  copy_into(archive, output, 0, 0, layout.table_offset(), buffer, stop, observer);
  output.write_at(layout.table_offset(), plan.new_table.bytes());
  std::int64_t at = layout.data_area_start();
  for (const compaction_chunk& chunk : plan.chunks) {
    copy_into(archive, output, at, at, chunk.to - at, buffer, stop, observer);
    copy_into(archive, output, chunk.from, chunk.to, chunk.length, buffer, stop, observer);
    at = chunk.to + chunk.length;
  }
  copy_into(archive, output, at, at, plan.new_length - at, buffer, stop, observer);
}

// Nothing is written before the name is known to be free: a copy is never published over a
// file, and one that came meanwhile refuses the publication.
void refuse_existing(const platform::output_directory& directory, const std::string& name,
                     const std::string& shown) {
  if (name.empty() || name == "." || name == "..") {
    throw failure::bad_request(shown, "names a folder, not a file to write the copy to");
  }
  if (directory.status_of(name).kind != platform::entry_kind::missing) {
    throw failure(shown, "exists already: --output writes a new file");
  }
}

// A copy under the journal's name would be taken for the archive's journal by the next run on
// the archive, which refuses every mode then: whatever names lead there, it is not written.
void refuse_journal_place(const archive_file& archive, const std::filesystem::path& output) {
  if (patch_file::is_journal_place(output, archive.paths.journal)) {
    throw failure(platform::display_name(output), "is where the archive's journal goes");
  }
}

void compact_to_output(const compact_settings& settings, compact_observer& observer) {
  archive_file archive = open_archive(settings.archive, archive_access::read, observer);
  refuse_while_unfinished(archive);
  stop_check stop(settings.stop_requested, archive.file);
  entry_table table = load_entry_table(archive.file, archive.info.size);
  compaction_plan plan = plan_compaction(table, archive.info.size, COMPACTION_CHUNK_BYTES);
  stop.if_requested();
  platform::output_directory directory =
      platform::output_directory::open(settings.output->parent_path());
  std::string name = platform::display_name(settings.output->filename());
  refuse_existing(directory, name, platform::display_name(*settings.output));
  refuse_journal_place(archive, *settings.output);
  observer.compaction_planned(plan);
  if (settings.dry_run) return;
  platform::new_file output = directory.create(name, false);
  copy_buffer buffer(CHUNK_BUFFER_BYTES);
  write_compacted(archive.file, output, plan, buffer.bytes(), stop, observer);
  stop.if_requested();
  observer.compaction_finishing();
  // The data is on the disk before the name leads to it, and the name after.
  directory.sync();
  output.publish();
  directory.sync();
}

}  // namespace

void compact_archive(const compact_settings& settings, compact_observer& observer) {
  if (settings.output) return compact_to_output(settings, observer);
  compact_in_place(settings, observer);
}

}  // namespace arcpatch
