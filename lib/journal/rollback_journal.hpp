#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "journal/compaction_moves.hpp"
#include "journal/journal_blocks.hpp"
#include "journal/journal_format.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// What recovery found in a journal left by a run that did not end.
enum class recovery_outcome {
  nothing,               // no journal, or one with nothing left to do
  undid_run,             // an interrupted run was taken back: the archive is as it was before it
  completed_run,         // the run had written everything: the archive is as it left it
  completed_undo,        // an interrupted undo was carried to its end
  completed_compaction,  // an interrupted compaction was carried to its end
};

// What a compaction's journal records before the first byte moves.
struct compaction_record {
  std::uint64_t nonce = 0;  // rollback_journal::new_nonce; the chunks' digests are seeded with it
  std::int64_t original_length = 0;
  std::int64_t new_length = 0;
  std::span<const compaction_chunk> chunks;  // with their digests, seeded with the nonce
  const entry_table* old_table = nullptr;
  const entry_table* new_table = nullptr;
};

// A range the run is about to overwrite in place, with what gives the digests of what it will
// put there, block by block as journal_blocks.hpp cuts it among all the ranges of the run. They
// go to the journal as they come, so that a movie's need no room in memory.
struct planned_range {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::function<void(const block_sink&)> new_blocks;
};

// What an undo would put back.
struct undo_plan {
  std::int64_t length = 0;           // the archive's length now, as the last run left it
  std::int64_t original_length = 0;  // its length before that run
  std::vector<journal_range> ranges;
};

// A rollback journal beside the archive, kept from run to run. Before the first append it holds
// the archive's identity and length, so that anything appended can be cut off; before the first
// byte inside the archive changes, it holds the old bytes of every range the run overwrites. A
// journal found unfinished is played back, so that a run cut off at any moment leaves an archive
// that is exactly the old one or exactly the new one. Every method expects the archive to be
// locked for the whole run. run_journal drives it for a run; undo_last_run for an undo.
//
// States, as the header on the disk says (journal_state):
//   idle -> appending          begin: a run is about to append
//   appending -> in_place      seal: the old bytes are on the disk, writes in place may begin
//   appending -> idle          mark_idle, after a run undid its own appends; or restore
//   in_place -> finished       mark_finished, after the in-place writes are on the disk
//   in_place -> idle           restore: the run taken back (roll_back, or recover)
//   any -> idle                run_journal, durably, before a run without the journal changes
//                              anything; any -> the state found, when that run undid itself
//   finished -> undoing        undo, durably, before the first old byte is put back
//   undoing -> idle            restore
//   any but unfinished ->      begin_compaction, durably, the chunks and both tables first
//       compacting
//   compacting -> compacted    finish_compaction, after the table and the cut are on the disk
//                              (the run's, or recover's, which only carries it forward)
//
// Invariants, each with the function that keeps it:
//   (1) Before the first byte of a journaled run reaches the archive, the header on the disk says
//       appending, with the archive's fingerprint, table digest and original length, and a new
//       journal's name is in its folder on the disk. -- begin
//   (2) Before a run without the journal changes the archive, the header on the disk says idle:
//       no earlier run's journal is ever played back over bytes it did not write.
//       -- run_journal::before_first_change
//   (3) No byte inside the original length is written before the old bytes of every range, the
//       digests of its new blocks and the in_place header are on the disk, and the appends
//       before them. -- seal, with archive_writer::finish_appends
//   (4) A run is complete only once its in-place writes are on the disk; the finished mark,
//       written after them, only spares the next run a look, so it is not flushed.
//       -- archive_writer::finish_overwrites, mark_finished
//   (5) A journal is played back only on the archive it was written for: the same fingerprint,
//       a length between the original and the new one, and a table that, with the old bytes of
//       the ranges laid over it, is the table the run started from (exactly that table while
//       appending). Anything else is refused and nothing is written. -- check_archive,
//       table_is_the_runs
//   (6) A journal is played back only where every block of every range holds its old bytes or
//       the new contents the run was to write there (a write cut off leaves that, and nothing
//       else); recovery calls a run complete only when every block holds its new contents at
//       the new length, and flushes the archive before it marks the run finished. An undo
//       begun is carried on under the same proof. -- prove_blocks, recover
//   (7) Taking a run back puts every old byte back, cuts the archive to its original length and
//       flushes it before the journal says idle; cut off, it is played again. -- restore. The
//       header it plays back is on the disk before the first old byte goes back, even where a
//       killed process wrote it and never flushed it. -- recover
//   (8) An undo begins only on an archive exactly as the run left it: its change time, length,
//       entry table, the ranges written in place and the data appended. The undoing mark is on
//       the disk before the first old byte is put back. -- plan_undo, undo
//   (9) A run that undid itself before it wrote in place leaves the last completed run as
//       undoable as it found it. Only once the archive is on the disk as it found it does it put
//       that run's header back, mark the journal idle, or take away a journal it made. The
//       header, like the other marks, is not flushed: a power cut can lose only the chance to
//       undo. -- run_journal::undone, reinstate_found
//  (10) Every write inside the original length, of new bytes or of old ones put back, ends on a
//       multiple of 512 of the archive's offsets or at the end of its range, so that each block
//       of a range (journal_blocks.hpp) is written whole by any write that covers part of it,
//       and a power cut leaves it old or new. -- patch_run's read_buffer, put_back
//  (11) No byte of a compaction moves before its chunks (source, destination, length and the
//       digest of their bytes), the table before and after it, and then the compacting header,
//       are on the disk, each flushed in that order. -- begin_compaction
//  (12) No chunk's destination is written while a source byte it covers has no other copy on
//       the disk: the archive is flushed first where it covers the source of a chunk moved
//       since the last flush, and a chunk that covers its own source is first in the stage, on
//       the disk; the stage is reused only once its last chunk is on the disk where it goes.
//       -- move_chunks, journal_stage::put
//  (13) The new table is written only once every chunk is on the disk, and the archive is cut
//       only once the table is; the compacted mark is not flushed, since the length, the table
//       and the chunks' digests tell a completed compaction. -- finish_compaction
//  (14) A compaction is carried forward only on the archive it was written for: the same
//       fingerprint, its original or its new length, every block of the table holding the old
//       table or the new, and every chunk's bytes at its destination, at its source, or in the
//       stage. Anything else is refused and nothing is written. Recovery flushes the journal
//       and the archive before its first write, so that what a killed run left in the page
//       cache counts as on the disk. -- recover_compaction
//  (15) A compaction cannot be undone: the journal keeps none of the bytes it gave back, and
//       --undo says so. -- plan_undo
//  (16) A run that cuts the archive shorter (a revert whose patch's appended data ended it) lists
//       the bytes it cuts, from its new length to its original one, as its last range, so that
//       their old bytes are on the disk before the cut; it cuts only after its writes in place
//       and before the flush that completes it. That range counts as its new contents where the
//       archive ends at or before it, and, during an undo, whatever it holds. -- is_cut_tail,
//       prove_blocks, archive_writer::cut_tail
class rollback_journal;

// The stage of the compaction begun in `journal`, for move_chunks: the journal stays where it is
// while the stage is used.
class journal_stage final : public chunk_stage {
 public:
  explicit journal_stage(rollback_journal& journal) : journal_(journal) {}
  void put(std::size_t index, std::span<const std::byte> bytes) override;
  void read(std::size_t index, std::span<std::byte> into) override;

 private:
  rollback_journal& journal_;
};

class rollback_journal {
 public:
  // The journal at `journal_path`, where journal_path_for puts the journal of the archive opened
  // as `archive`. Empty when there is none, or none can be under that name, and `access` does not
  // create it. Refuses a file that is not the tool's own: a link, anything but a regular file
  // with one name, or a file of a user other than the one running the tool or the archive's
  // owner.
  static std::optional<rollback_journal> open(const std::filesystem::path& journal_path,
                                              const platform::file_info& archive,
                                              platform::companion_access access);

  const std::string& name() const { return file_.name(); }
  journal_state state() const { return header_.state; }
  // Whether a run or an undo was cut off: the archive may be neither old nor new.
  bool unfinished() const;
  std::uint64_t nonce() const { return header_.nonce; }

  // Plays back an unfinished journal and leaves it idle or finished. Throws without changing
  // anything when the journal cannot be trusted for this archive, and failure::interrupted when
  // `stop_requested` (which may be empty) asks to stop while it reads, before it writes.
  recovery_outcome recover(platform::file& archive, const archive_identity& identity,
                           std::span<std::byte> buffer,
                           const std::function<int()>& stop_requested = {});

  // A new run on the archive, `original_length` bytes long: a new nonce, and what recovery needs
  // to cut the archive back on the disk before the first append.
  void begin(const archive_identity& identity, std::int64_t original_length);
  // Puts the digests of the new blocks of `ranges` and their old bytes on the disk, and then the
  // mark that says the archive's ranges may change from now on. `new_length` is the archive's
  // length with the appends, and `appended_digest` the digest, seeded with the nonce, of its bytes
  // past the original length.
  void seal(platform::file& archive, std::span<const planned_range> ranges, std::int64_t new_length,
            std::uint64_t appended_digest, std::span<std::byte> buffer);
  // The run completed; the archive's flush before this is what made it so, and this mark only
  // spares the next run a look at the archive's ranges, so it is not flushed. `left` is the
  // archive's identity as the run left it, for its times.
  void mark_finished(const platform::file_identity& left) noexcept;
  // Takes back a sealed run that failed inside the archive: old bytes back, cut to the original
  // length, flushed.
  void roll_back(platform::file& archive, std::span<std::byte> buffer);
  // After a run that undid its own appends, or that changed the archive without the journal:
  // nothing is left to recover or to undo.
  void mark_idle() noexcept;
  // Before a run without the journal changes the archive: idle, on the disk.
  void mark_idle_durably();

  // Whether the journal, as this process found it, records a completed run that the archive,
  // with `archive` as its identity now, may still be as that run left it.
  bool found_undoable(const platform::file_identity& archive) const;
  // The archive's length before that run, where found_undoable.
  std::optional<std::int64_t> length_before_undoable(const platform::file_identity& archive) const {
    if (!found_undoable(archive)) return std::nullopt;
    return found_.original_length;
  }
  // Puts back the header this process found, for an archive that a run changed and then gave
  // back exactly as it was, but for its times, which are now those of `now`. Only while the
  // section of ranges is still the one found, that is before this process sealed a run.
  void reinstate_found(const platform::file_identity& now);
  // Takes the journal's name away where this process created the file: for a run that undid
  // itself, so that a refused run leaves no file behind.
  void take_away_if_made_here() noexcept;

  // Checks that the last run can be undone: it completed and the archive is exactly as it left
  // it. Throws, saying why, when it cannot, and failure::interrupted when `stop_requested`
  // asks to stop while it reads.
  undo_plan plan_undo(platform::file& archive, const archive_identity& identity,
                      std::span<std::byte> buffer, const std::function<int()>& stop_requested = {});
  // Undoes it; an undo cut off is carried to its end by the next recovery.
  void undo(platform::file& archive, const undo_plan& plan, std::span<std::byte> buffer);

  // A compaction about to move data, as `record` says, on the archive with `identity`: from
  // now on recovery carries it forward.
  static std::uint64_t new_nonce();
  void begin_compaction(const archive_identity& identity, const compaction_record& record);
  // Once every chunk has moved and is on the disk: the new table, the cut, the compacted mark.
  void finish_compaction(platform::file& archive, const entry_table& new_table);

 private:
  // The ranges of a sealed run as its journal lists them, with what recovery proves them by.
  struct section {
    std::vector<journal_range> ranges;
    std::vector<std::int64_t> ends;  // where they cut one another's blocks
    std::int64_t digests_at = 0;     // where the digests of their new blocks begin
  };
  // What the ranges of the archive hold, block by block.
  enum class ranges_hold { new_contents, old_or_new, other };
  struct block_proof {
    ranges_hold holds = ranges_hold::new_contents;
    std::size_t range = 0;    // where one holds other bytes: the range
    std::int64_t offset = 0;  // and the block's offset in the archive
  };

  rollback_journal(platform::file file, std::filesystem::path path, bool created);

  void read_header();
  void start(const archive_identity& identity, std::int64_t original_length);
  void put_old_bytes(platform::file& archive, std::span<const planned_range> ranges,
                     std::int64_t new_length, std::span<std::byte> buffer);
  std::vector<std::uint64_t> put_block_digests(std::span<const planned_range> ranges,
                                               std::int64_t at, digest& whole);
  void mark(journal_state state) noexcept;
  void write_header(const journal_header& header, bool durable);
  section load_section(std::span<std::byte> buffer, const std::function<void()>& stop_here);
  bool is_cut_tail(const journal_range& range) const;
  static std::span<const std::int64_t> cuts_of(const section& loaded, const journal_range& range);
  block_proof prove_blocks(platform::file& archive, const section& loaded, bool old_counts,
                           std::span<std::byte> buffer, const std::function<void()>& stop_here);
  std::int64_t old_bytes_at(const std::vector<journal_range>& ranges) const;
  [[noreturn]] void refuse_other_bytes(const section& loaded, const block_proof& proof) const;
  void restore(platform::file& archive, const std::vector<journal_range>& ranges,
               std::span<std::byte> buffer);
  void put_back(platform::file& archive, const std::vector<journal_range>& ranges,
                std::span<std::byte> buffer);
  void check_archive(const archive_identity& identity, std::int64_t length) const;
  bool table_is_the_runs(platform::file& archive, std::int64_t length,
                         const std::vector<journal_range>& ranges);
  bool holds_appended_data(platform::file& archive, std::span<std::byte> buffer,
                           const std::function<void()>& stop_here) const;
  [[noreturn]] void distrust(const std::string& problem) const;
  friend class journal_stage;
  struct compaction_section;
  compaction_section load_compaction(std::int32_t entry_count);
  std::vector<chunk_source> sources_of(platform::file& archive, const compaction_section& loaded,
                                       std::span<std::byte> buffer,
                                       const std::function<void()>& stop_here);
  bool stage_holds(std::size_t index, const compaction_chunk& chunk, std::span<std::byte> buffer);
  recovery_outcome recover_compaction(platform::file& archive, const archive_identity& identity,
                                      const std::function<void()>& stop_here);
  std::int64_t stage_at() const;

  platform::file file_;
  std::filesystem::path path_;
  bool created_;    // and its name is not yet flushed in its folder
  bool made_here_;  // this process created the file
  journal_header header_;
  journal_header found_;               // as read when the journal was opened
  std::vector<journal_range> ranges_;  // of the run sealed by this process
};

}  // namespace arcpatch
