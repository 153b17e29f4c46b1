#include "journal/run_journal.hpp"

#include <utility>

#include "common/failure.hpp"

namespace arcpatch {

run_journal::run_journal(std::filesystem::path journal_path, platform::file& archive,
                         std::optional<rollback_journal> journal, journal_choice choice)
    : journal_path_(std::move(journal_path)),
      archive_(archive),
      journal_(std::move(journal)),
      choice_(choice),
      found_undoable_(journal_ && journal_->found_undoable(archive.info().identity)) {
  if (choice_ == journal_choice::none) journal_.reset();
}

void run_journal::before_first_change(const archive_identity& identity,
                                      std::int64_t original_length) {
  if (begun_ || choice_ == journal_choice::none) return;
  // Set first: a begin that fails halfway may have written a header that undone puts right.
  begun_ = true;
  if (choice_ == journal_choice::keep) {
    // Made only for a run that goes on to change the archive: a refusal leaves no file behind.
    if (!journal_) {
      journal_ = rollback_journal::open(journal_path_, archive_.info(),
                                        platform::companion_access::create);
    }
    journal_->begin(identity, original_length);
  } else if (journal_) {
    // Whatever state the journal is in, a mark written without a flush by an earlier run may
    // still stand for another on the disk: only idle, on the disk, keeps a power cut during
    // this run from having an earlier run's old bytes played back over what this one writes.
    journal_->mark_idle_durably();
  }
}

std::uint64_t run_journal::checksum_seed() const { return records() ? journal_->nonce() : 0; }

void run_journal::before_overwrites(std::span<const planned_range> ranges, std::int64_t new_length,
                                    std::uint64_t appended_digest, std::span<std::byte> buffer) {
  if (!records() || ranges.empty()) return;
  journal_->seal(archive_, ranges, new_length, appended_digest, buffer);
  sealed_ = true;
}

void run_journal::completed() noexcept {
  if (sealed_) {
    journal_->mark_finished(archive_.info().identity);
  } else if (records()) {
    journal_->mark_idle();
  }
}

void run_journal::take_back(std::span<std::byte> buffer) { journal_->roll_back(archive_, buffer); }

// The cut back to the original length must be on the disk before the journal says that nothing is
// left to cut off, before the journal this run made is taken away, and before the found state is
// put back: a power cut could otherwise keep the mark, or lose the name, and lose the cut. Where
// the flush fails, the journal stays as the disk has it, and the next run cuts off what may be
// there. A journal this run made holds nothing of any other run: a refused run leaves no file
// behind.
void run_journal::undone() noexcept {
  if (!begun_ || !journal_ || sealed_) return;
  if (!found_undoable_ && !records()) return;
  try {
    archive_.sync_data();
  } catch (const failure&) {
    return;
  }
  if (!found_undoable_) {
    journal_->mark_idle();
    journal_->take_away_if_made_here();
    return;
  }
  try {
    journal_->reinstate_found(archive_.info().identity);
  } catch (const failure&) {
    // The archive is as it was; only the chance to undo the run before this one is lost.
    if (records()) journal_->mark_idle();
  }
}

}  // namespace arcpatch
