#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive_identity.hpp"
#include "journal/rollback_journal.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// How a run uses the archive's journal.
enum class journal_choice {
  keep,     // the run records itself: it can be taken back when cut off, and undone
  without,  // --no-journal: the run records nothing, and what the journal held no longer applies
  none,     // a dry run: the journal is neither read further nor written
};

// The journal's side of one run that may change the archive: the one place that decides what
// the journal says during the run, and when that is on the disk (the invariants are listed with
// rollback_journal). The archive's writer calls it at each step of the run's changes.
class run_journal {
 public:
  // `journal_path` is where the run makes the journal when `journal` is empty.
  run_journal(std::filesystem::path journal_path, platform::file& archive,
              std::optional<rollback_journal> journal, journal_choice choice);

  // Before the first byte of the archive changes, appended or in place.
  void before_first_change(const archive_identity& identity, std::int64_t original_length);
  // Whether the run records its appends and ranges, so that the writer digests what it appends.
  bool records() const { return begun_ && choice_ == journal_choice::keep; }
  // The nonce that the checksums of planned ranges and the digest of the appends are seeded
  // with.
  std::uint64_t checksum_seed() const;
  // Before the first write in place: the old bytes of `ranges` on the disk.
  void before_overwrites(std::span<const planned_range> ranges, std::int64_t new_length,
                         std::uint64_t appended_digest, std::span<std::byte> buffer);
  // Whether the journal holds the old bytes of the writes in place, so that take_back undoes
  // them.
  bool sealed() const { return sealed_; }
  // The run's writes are all on the disk.
  void completed() noexcept;
  // Undoes a sealed run from the journal: old bytes back, original length, flushed.
  void take_back(std::span<std::byte> buffer);
  // The run undid its own changes before it sealed: the archive is as the run found it, but for
  // its change time.
  void undone() noexcept;

 private:
  std::filesystem::path journal_path_;
  platform::file& archive_;
  std::optional<rollback_journal> journal_;
  journal_choice choice_;
  // Whether the journal recorded a completed run that the archive was still as it left it when
  // this run opened it: then that run can be undone again once this one has undone itself.
  bool found_undoable_;
  bool begun_ = false;
  bool sealed_ = false;
};

}  // namespace arcpatch
