#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive_identity.hpp"
#include "archive/byte_range.hpp"
#include "common/digest.hpp"
#include "journal/run_journal.hpp"
#include "patch_run/write_behind.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// The write side of a run: every write, truncate and flush of the archive goes through here, and
// this is the one place that knows whether the run is a dry run, which takes the same steps and
// changes nothing.
//
// Appends lie at or past the original end, where nothing refers to them until the table is
// stored, so cutting the archive back undoes them. Overwrites change the original bytes (movie
// data, the table) and are the only writes there; they begin once the run has named every range
// they will cover, when everything they depend on is decided and checked.
//
// The run's journal is told before the first change of the archive, before the first overwrite
// and once the run is complete or undone: then a run cut off at any moment, even by a power cut,
// is taken back by the next one.
class archive_writer {
 public:
  // `identity` is the archive's as the run found it; the journal must outlive the writer.
  archive_writer(platform::file& archive, std::int64_t original_length, bool dry_run,
                 run_journal& journal, const archive_identity& identity)
      : archive_(archive),
        original_length_(original_length),
        dry_run_(dry_run),
        journal_(journal),
        identity_(identity),
        reached_(original_length),
        digested_to_(original_length),
        settled_at_(original_length) {}

  // Before the first change of the archive; append and overwrite see to it themselves, but the
  // checksums of planned ranges need the journal's seed before then.
  void begin_changes();
  // The nonce that the checksums of planned ranges are seeded with.
  std::uint64_t checksum_seed() const { return journal_.checksum_seed(); }

  void append(std::int64_t at, const platform::write_pieces& pieces);
  // The archive's data up to `end` is settled: later appends begin there, over anything written
  // past it since.
  void settle_appends(std::int64_t end);
  // The appends are complete and the archive ends at `end`: cuts off what was written past it
  // and makes the appends durable.
  void finish_appends(std::int64_t end);

  // Names the ranges of the original bytes that the overwrites will cover, with the checksums of
  // what they will hold; none may fall outside. `buffer` carries their old bytes to the journal.
  void plan_overwrites(const std::vector<planned_range>& ranges, std::int64_t new_length,
                       std::span<std::byte> buffer);
  void overwrite(std::int64_t at, std::span<const std::byte> data);
  // Cuts the archive to `length`, past which no record points any more: the bytes cut off are
  // the last range planned, so the journal holds them.
  void cut_tail(std::int64_t length);
  // Makes the overwrites durable: with them the run is complete.
  void finish_overwrites();

  // Whether an overwrite has been started, so that the original bytes may differ.
  bool overwrote() const { return overwrote_; }
  // Whether the journal holds the old bytes of the overwrites, so that take_back can undo them.
  bool sealed() const { return journal_.sealed(); }
  // Undoes the appends: gives the archive back its original length where a write reached past it.
  void cut_back();
  // Undoes the run from the journal once it is sealed: old bytes back, original length, flushed.
  void take_back(std::span<std::byte> buffer);
  // The run undid itself before it sealed, and the archive is as the run found it.
  void undone();

 private:
  void send_on(std::int64_t at, std::int64_t length);
  void digest_appended(std::int64_t at, const platform::write_pieces& pieces);
  std::uint64_t appended_digest(std::span<std::byte> buffer);

  platform::file& archive_;
  std::int64_t original_length_;
  bool dry_run_;
  run_journal& journal_;
  archive_identity identity_;
  std::int64_t reached_;  // how far any write has reached
  // The digest of what lies past the original length, kept as it is written so that the
  // journal has it without a second read. Data written past a settled end and then written
  // over is taken out by going back to the state at that end; any other order of writes loses
  // the digest, and it is then read back.
  std::optional<digest> appended_;
  std::int64_t digested_to_;
  std::optional<digest> settled_;
  std::int64_t settled_at_;
  bool digest_lost_ = false;
  std::vector<byte_range> planned_;
  bool overwrote_ = false;
  write_behind write_behind_;
};

}  // namespace arcpatch
