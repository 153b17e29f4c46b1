/*
 * Carries out a run's changes in an order that keeps them undoable: appends past the original end,
 * finish_appends, plan_overwrites, which gives the journal the ranges about to change, then
 * overwrite and cut_tail, and last finish_overwrites. A digest of the appended bytes grows along
 * the way and goes to the journal with the plan. Offsets are checked before the dry run returns,
 * so a dry run meets the same refusals.
 */
#include "patch_run/archive_writer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "common/read_in_pieces.hpp"

namespace arcpatch {
namespace {

std::int64_t total_length(const platform::write_pieces& pieces) {
  std::int64_t total = 0;
  for (auto piece : pieces) total += static_cast<std::int64_t>(piece.size());
  return total;
}

}  // namespace

void archive_writer::begin_changes() {
  if (!dry_run_) journal_.before_first_change(identity_, original_length_);
}

void archive_writer::append(std::int64_t at, const platform::write_pieces& pieces) {
  if (at < original_length_) {
    throw failure(archive_.name(), "an append at offset " + std::to_string(at) +
                                       " would write inside the original " +
                                       std::to_string(original_length_) + " bytes");
  }
  if (dry_run_) return;
  begin_changes();
  std::int64_t length = total_length(pieces);
  // Counted before the write, which may fail after putting down part of the data.
  reached_ = std::max(reached_, at + length);
  digest_appended(at, pieces);
  archive_.write_at(at, pieces);
  send_on(at, length);
}

// Bytes that follow on from the digested ones are added; a write at the settled end first goes
// back to the state kept there; any other offset gives the digest up for good. With an original
// length of 1000, 50 bytes appended and settled at 1050 and 30 more written there, a second write
// at 1050 takes the digest back from 1080 to 1050.
void archive_writer::digest_appended(std::int64_t at, const platform::write_pieces& pieces) {
  if (!journal_.records() || digest_lost_) return;
  if (!appended_) appended_.emplace(journal_.checksum_seed());
  if (at != digested_to_ && at == settled_at_ && settled_) {
    appended_ = settled_;
    digested_to_ = at;
  }
  if (at != digested_to_) {
    digest_lost_ = true;
    return;
  }
  for (auto piece : pieces) appended_->add(piece);
  digested_to_ += total_length(pieces);
}

void archive_writer::settle_appends(std::int64_t end) {
  if (!appended_ || digest_lost_) return;
  // A digest can neither be wound back nor skip a gap, so its state is worth keeping only when it
  // stands exactly at `end`.
  if (digested_to_ != end) {
    digest_lost_ = true;
    return;
  }
  settled_ = appended_;
  settled_at_ = end;
}

void archive_writer::finish_appends(std::int64_t end) {
  if (dry_run_) return;
  // Lowering `reached_` with the truncate keeps it true to the file, as cut_back relies on it.
  if (reached_ > end) {
    archive_.truncate(end);
    reached_ = end;
  }
  if (end > original_length_) archive_.sync_data();
}

// Takes the end from the file's size, so finish_appends must have cut the archive to its final
// length before.
std::uint64_t archive_writer::appended_digest(std::span<std::byte> buffer) {
  std::int64_t end = archive_.info().size;
  // What was written past the settled end has been cut off again, so the state at that end
  // describes what is left. If nothing was ever settled that state is empty, and the read below
  // covers zero bytes.
  if (appended_ && !digest_lost_ && digested_to_ != end && settled_at_ == end) {
    appended_ = settled_;
    digested_to_ = end;
  }
  if (appended_ && !digest_lost_ && digested_to_ == end) return appended_->value();
  digest read_back(journal_.checksum_seed());
  read_in_pieces(
      original_length_, end - original_length_, buffer,
      [&](std::int64_t at, std::span<std::byte> piece) { archive_.read_exact_at(at, piece); },
      [&](std::span<const std::byte> piece) { read_back.add(piece); });
  return read_back.value();
}

void archive_writer::plan_overwrites(const std::vector<planned_range>& ranges,
                                     std::int64_t new_length, std::span<std::byte> buffer) {
  // Kept in a dry run and without a recording journal too, because overwrite and cut_tail check
  // against these ranges.
  planned_.clear();
  for (const planned_range& range : ranges) planned_.push_back({range.offset, range.length});
  if (dry_run_ || !journal_.records() || ranges.empty()) return;
  journal_.before_overwrites(ranges, new_length, appended_digest(buffer), buffer);
}

void archive_writer::overwrite(std::int64_t at, std::span<const std::byte> data) {
  auto length = static_cast<std::int64_t>(data.size());
  // The write must fit into a single range: with {100, 50} and {150, 50} planned, 20 bytes at 140
  // are refused although the two ranges together cover them.
  bool planned = std::any_of(planned_.begin(), planned_.end(), [&](const byte_range& range) {
    return at >= range.offset && at + length <= range.offset + range.length;
  });
  if (!planned) {
    throw failure(archive_.name(), "an overwrite of " + std::to_string(length) +
                                       " bytes at offset " + std::to_string(at) +
                                       " lies outside the ranges the run planned");
  }
  if (dry_run_) return;
  begin_changes();
  // Set before the write, which may fail after it has changed part of the bytes.
  overwrote_ = true;
  archive_.write_at(at, {data});
  send_on(at, length);
}

void archive_writer::cut_tail(std::int64_t length) {
  // The range must begin at the new length and reach the original end exactly: a cut from 1000 to
  // 900 bytes needs {900, 100}.
  bool planned = std::any_of(planned_.begin(), planned_.end(), [&](const byte_range& range) {
    return range.offset == length && range.offset + range.length == original_length_;
  });
  if (!planned || (!dry_run_ && !journal_.sealed())) {
    throw failure(archive_.name(), "a cut to " + std::to_string(length) +
                                       " bytes is not a range the run planned with its journal");
  }
  if (dry_run_) return;
  overwrote_ = true;
  archive_.truncate(length);
}

void archive_writer::finish_overwrites() {
  if (dry_run_) return;
  // The flush comes before the journal hears of completion; the other way round, a power cut
  // between the two could lose overwrites that the journal no longer undoes.
  if (overwrote_) archive_.sync_data();
  journal_.completed();
}

// An append that failed outright may have left the length as it was; then there is nothing to
// cut off, and no truncate that could fail and leave the run's outcome in doubt.
void archive_writer::cut_back() {
  if (reached_ > original_length_ && archive_.info().size != original_length_) {
    archive_.truncate(original_length_);
  }
}

void archive_writer::take_back(std::span<std::byte> buffer) { journal_.take_back(buffer); }

void archive_writer::undone() {
  if (!dry_run_) journal_.undone();
}

// Only starts the writeback of a range that `write_behind_` reports ready; durability still comes
// from the sync_data calls.
void archive_writer::send_on(std::int64_t at, std::int64_t length) {
  if (auto ready = write_behind_.wrote(at, length)) {
    archive_.start_writeback(ready->offset, ready->length);
  }
}

}  // namespace arcpatch
