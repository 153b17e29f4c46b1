#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive_identity.hpp"
#include "journal/rollback_journal.hpp"
#include "patch/write_behind.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// A stretch of the archive's bytes.
struct byte_range {
  std::int64_t offset = 0;
  std::int64_t length = 0;

  friend bool operator==(const byte_range&, const byte_range&) = default;
};

// The write side of a run: every write, truncate and flush of the archive goes through here, and
// this is the one place that knows whether the run is a dry run, which takes the same steps and
// changes nothing.
//
// Appends lie at or past the original end, where nothing refers to them until the table is
// stored, so cutting the archive back undoes them. Overwrites change the original bytes (movie
// data, the table) and are the only writes there; they begin once the run has named every range
// they will cover, when everything they depend on is decided and checked.
//
// With a journal, the archive's length is in it before the first append, and the old bytes of
// every range named are in it before the first overwrite: then a run cut off at any moment,
// even by a power cut, is taken back by the next one.
class archive_writer {
 public:
  archive_writer(platform::file& archive, std::int64_t original_length, bool dry_run)
      : archive_(archive),
        original_length_(original_length),
        dry_run_(dry_run),
        reached_(original_length) {}

  // Before the first append, for a run that keeps a journal: what undoes the appends, on the
  // disk. The journal must outlive the writer.
  void begin(rollback_journal& journal, const archive_identity& identity);
  // The nonce that the checksums of planned ranges are seeded with.
  std::uint64_t checksum_seed() const { return journal_ != nullptr ? journal_->nonce() : 0; }

  void append(std::int64_t at, const platform::write_pieces& pieces);
  // The appends are complete and the archive ends at `end`: cuts off what was written past it
  // and makes the appends durable.
  void finish_appends(std::int64_t end);

  // Names the ranges of the original bytes that the overwrites will cover, with the checksums of
  // what they will hold; none may fall outside. `buffer` carries their old bytes to the journal.
  void plan_overwrites(const std::vector<planned_range>& ranges, std::int64_t new_length,
                       std::span<std::byte> buffer);
  void overwrite(std::int64_t at, std::span<const std::byte> data);
  // Makes the overwrites durable: with them the run is complete.
  void finish_overwrites();

  // Whether an overwrite has been started, so that the original bytes may differ.
  bool overwrote() const { return overwrote_; }
  // Whether the journal holds the old bytes of the overwrites, so that take_back can undo them.
  bool sealed() const { return sealed_; }
  // Undoes the appends: gives the archive back its original length where a write reached past it.
  void cut_back();
  // Undoes the run from the journal once it is sealed: old bytes back, original length, flushed.
  void take_back(std::span<std::byte> buffer);
  // A run that undid itself leaves the journal with nothing to recover.
  void forget();

 private:
  void send_on(std::int64_t at, std::int64_t length);

  platform::file& archive_;
  std::int64_t original_length_;
  bool dry_run_;
  rollback_journal* journal_ = nullptr;
  bool begun_ = false;
  bool sealed_ = false;
  std::int64_t reached_;  // how far any write has reached
  std::vector<byte_range> planned_;
  bool overwrote_ = false;
  write_behind write_behind_;
};

}  // namespace arcpatch
