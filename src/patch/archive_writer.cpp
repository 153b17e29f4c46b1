#include "patch/archive_writer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/failure.hpp"

namespace arcpatch {
namespace {

std::int64_t total_length(const platform::write_pieces& pieces) {
  std::int64_t total = 0;
  for (auto piece : pieces) total += static_cast<std::int64_t>(piece.size());
  return total;
}

}  // namespace

void archive_writer::append(std::int64_t at, const platform::write_pieces& pieces) {
  if (at < original_length_) {
    throw failure(archive_.name(), "an append at offset " + std::to_string(at) +
                                       " would write inside the original " +
                                       std::to_string(original_length_) + " bytes");
  }
  if (dry_run_) return;
  std::int64_t length = total_length(pieces);
  // Counted before the write, which may fail after putting down part of the data.
  reached_ = std::max(reached_, at + length);
  archive_.write_at(at, pieces);
  send_on(at, length);
}

void archive_writer::finish_appends(std::int64_t end) {
  if (dry_run_) return;
  if (reached_ > end) {
    archive_.truncate(end);
    reached_ = end;
  }
  // Appended data must be durable before an overwritten table can refer to it; with nothing
  // appended there is nothing to flush.
  if (end > original_length_) archive_.sync_data();
}

void archive_writer::begin(rollback_journal& journal, const archive_identity& identity) {
  if (dry_run_) return;
  journal_ = &journal;
  // Set first: a begin that fails halfway may have written a header that forget must clear.
  begun_ = true;
  journal_->begin(identity, original_length_);
}

void archive_writer::plan_overwrites(const std::vector<planned_range>& ranges,
                                     std::int64_t new_length, std::span<std::byte> buffer) {
  planned_.clear();
  for (const planned_range& range : ranges) planned_.push_back({range.offset, range.length});
  if (journal_ == nullptr || ranges.empty()) return;
  journal_->seal(archive_, ranges, new_length, buffer);
  sealed_ = true;
}

void archive_writer::overwrite(std::int64_t at, std::span<const std::byte> data) {
  auto length = static_cast<std::int64_t>(data.size());
  bool planned = std::any_of(planned_.begin(), planned_.end(), [&](const byte_range& range) {
    return at >= range.offset && at + length <= range.offset + range.length;
  });
  if (!planned) {
    throw failure(archive_.name(), "an overwrite of " + std::to_string(length) +
                                       " bytes at offset " + std::to_string(at) +
                                       " lies outside the ranges the run planned");
  }
  if (dry_run_) return;
  overwrote_ = true;
  archive_.write_at(at, {data});
  send_on(at, length);
}

void archive_writer::finish_overwrites() {
  if (overwrote_) archive_.sync_data();
  // The flush above is what completes the run; the mark only spares the next one a look at the
  // archive, so it needs no flush of its own.
  if (sealed_) journal_->mark_finished();
}

// An append that failed outright may have left the length as it was; then there is nothing to
// cut off, and no truncate that could fail and leave the run's outcome in doubt.
void archive_writer::cut_back() {
  if (reached_ > original_length_ && archive_.info().size != original_length_) {
    archive_.truncate(original_length_);
  }
}

void archive_writer::take_back(std::span<std::byte> buffer) {
  journal_->roll_back(archive_, buffer);
}

void archive_writer::forget() {
  if (begun_ && !sealed_) journal_->mark_idle();
}

// Only starts writeback once enough has gathered for a range to be returned; durability still
// comes from the sync_data calls.
void archive_writer::send_on(std::int64_t at, std::int64_t length) {
  if (auto ready = write_behind_.wrote(at, length)) {
    archive_.start_writeback(ready->offset, ready->length);
  }
}

}  // namespace arcpatch
