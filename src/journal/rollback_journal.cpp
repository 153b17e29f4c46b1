#include "journal/rollback_journal.hpp"

#include <algorithm>
#include <random>

#include "archive/entry_table.hpp"
#include "archive/journal_path.hpp"
#include "common/checked_math.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

constexpr std::int64_t RECORDS_AT = JOURNAL_SECTOR;

std::uint64_t fresh_nonce() {
  std::random_device random;
  return (std::uint64_t{random()} << 32) ^ random();
}

// Feeds `length` bytes of `file` at `offset` through `buffer` to `use`.
template <typename consumer>
void read_through(platform::file& file, std::int64_t offset, std::int64_t length,
                  std::span<std::byte> buffer, consumer use) {
  while (length > 0) {
    auto step = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
    std::span<std::byte> piece = buffer.first(step);
    file.read_exact_at(offset, piece);
    use(std::span<const std::byte>(piece));
    offset += static_cast<std::int64_t>(step);
    length -= static_cast<std::int64_t>(step);
  }
}

// Whether the archive's change time is the one a completed run left. It moves on with any write
// or change of attributes and cannot be set back, and a copy has one of its own: an archive
// edited and then given its modification time back (touch -r), or a copy that keeps that time
// (cp -p, a copy in Windows Explorer), is not the archive the run left, whatever it holds.
bool left_so(const journal_header& header, const platform::file_identity& archive) {
  return header.left_changed == archive.changed;
}

// No journal, no run: a journal that cannot be written refuses the run before the archive
// changes, and the message says how to run without one.
[[noreturn]] void cannot_keep(const failure& error) {
  throw failure(error.file(),
                std::string(error.what()) +
                    "; a run keeps its journal there to take back a run cut off (--no-journal "
                    "runs without one)");
}

// Only the file this handle is open on: whatever else has come under its name stays. One that
// cannot be taken away is left to the run's undo, which marks it idle: the next run finds
// nothing to do in it.
void take_away(const platform::file& journal) noexcept {
  try {
    platform::remove_if_same_file(platform::path_from_utf8(journal.name()),
                                  journal.info().identity);
  } catch (...) {
  }
}

}  // namespace

std::optional<rollback_journal> rollback_journal::open(const std::filesystem::path& archive_path,
                                                       const platform::file_info& archive,
                                                       platform::companion_access access) {
  bool created = false;
  std::filesystem::path path = journal_path_for(archive_path);
  std::optional<platform::file> file;
  try {
    file = platform::file::open_companion(path, access, archive.permissions, created);
  } catch (const failure& error) {
    if (access != platform::companion_access::create) throw;
    cannot_keep(error);
  }
  if (!file) return std::nullopt;
  platform::file_info info = file->info();
  if (!info.regular) throw failure(file->name(), "is not a regular file; it was left alone");
  if (info.links != 1) {
    throw failure(file->name(), "has " + std::to_string(info.links) +
                                    " names (hard links), where a journal has one; it was left "
                                    "alone");
  }
  if (info.owner != platform::current_user() && info.owner != archive.owner) {
    throw failure(file->name(),
                  "belongs to another user than the one running arcpatch or the archive's "
                  "owner; it was left alone");
  }
  rollback_journal journal(std::move(*file), created);
  journal.read_header();
  return journal;
}

rollback_journal::rollback_journal(platform::file file, bool created)
    : file_(std::move(file)), created_(created), made_here_(created) {}

bool rollback_journal::unfinished() const {
  return header_.state == journal_state::appending || header_.state == journal_state::in_place ||
         header_.state == journal_state::undoing;
}

void rollback_journal::read_header() {
  header_sector sector{};
  std::int64_t size = file_.info().size;
  auto present = static_cast<std::size_t>(std::min<std::int64_t>(size, JOURNAL_SECTOR));
  file_.read_exact_at(0, std::span(sector).first(present));
  decoded_header decoded = decode_header(sector);
  if (decoded.blank) {
    header_ = {};
    found_ = header_;
    return;
  }
  if (!decoded.header) distrust(decoded.problem);
  header_ = *decoded.header;
  found_ = header_;
}

void rollback_journal::write_header(const journal_header& header, bool durable) {
  file_.write_at(0, {encode_header(header)});
  if (durable) file_.sync_data();
}

[[noreturn]] void rollback_journal::distrust(const std::string& problem) const {
  throw failure(name(), problem + "; it was not played back and the archive was not changed");
}

void rollback_journal::check_archive(const archive_identity& identity, std::int64_t length) const {
  if (header_.archive_fingerprint != identity.fingerprint) {
    distrust(
        "it belongs to another archive: the entry count and skip block it was written for "
        "differ from this archive's");
  }
  if (length < header_.original_length) {
    distrust("the archive is " + std::to_string(length) + " bytes long, shorter than the " +
             std::to_string(header_.original_length) +
             " it had before the interrupted run: it has changed since");
  }
  // Until the run names its ranges, nothing inside the archive changes, the table included.
  if (header_.state == journal_state::appending && header_.table_digest != identity.table_digest) {
    distrust(
        "it was written for another state of the archive: the entry table is not the one the "
        "interrupted run started from");
  }
  if (header_.state != journal_state::appending && length > header_.new_length) {
    distrust("the archive is " + std::to_string(length) + " bytes long, longer than the " +
             std::to_string(header_.new_length) +
             " the interrupted run would have left: it has changed since");
  }
}

// The ranges that lie in the table hold, in the archive, bytes the run may have written; the
// journal has what they held before. Laid over the table, they must give the table the run
// started from: that proves every other record is as the run found it, and that this is the
// archive, in the state, that the journal was written for.
bool rollback_journal::table_is_the_runs(platform::file& archive, std::int64_t length,
                                         const std::vector<journal_range>& ranges) {
  entry_table table = load_entry_table(archive, length);
  std::span<std::byte> bytes = table.bytes();
  std::int64_t table_at = table.layout().table_offset();
  std::int64_t table_end = table_at + table.layout().table_bytes();
  std::int64_t old_at = RECORDS_AT + std::int64_t{header_.range_count} *
                                         static_cast<std::int64_t>(RANGE_RECORD_BYTES);
  for (const journal_range& range : ranges) {
    std::int64_t from = std::max(range.offset, table_at);
    std::int64_t to = std::min(range.offset + range.length, table_end);
    if (from < to) {
      file_.read_exact_at(old_at + (from - range.offset),
                          bytes.subspan(static_cast<std::size_t>(from - table_at),
                                        static_cast<std::size_t>(to - from)));
    }
    old_at += range.length;
  }
  return digest_of(bytes) == header_.table_digest;
}

bool rollback_journal::holds_appended_data(platform::file& archive,
                                           std::span<std::byte> buffer) const {
  digest appended(header_.nonce);
  read_through(archive, header_.original_length, header_.new_length - header_.original_length,
               buffer, [&](std::span<const std::byte> piece) { appended.add(piece); });
  return appended.value() == header_.appended_digest;
}

std::vector<journal_range> rollback_journal::load_ranges(std::span<std::byte> buffer) {
  std::uint32_t count = header_.range_count;
  if (count > MAX_JOURNAL_RANGES) {
    distrust("its header lists " + std::to_string(count) + " ranges, more than the " +
             std::to_string(MAX_JOURNAL_RANGES) + " a run can write");
  }
  std::int64_t size = file_.info().size;
  std::int64_t records_bytes = std::int64_t{count} * std::int64_t{RANGE_RECORD_BYTES};
  if (RECORDS_AT + records_bytes > size) {
    distrust("it is cut short: " + std::to_string(size) + " bytes, its list of " +
             std::to_string(count) + " ranges needs " + std::to_string(RECORDS_AT + records_bytes));
  }
  std::vector<std::byte> records(static_cast<std::size_t>(records_bytes));
  file_.read_exact_at(RECORDS_AT, records);

  std::vector<journal_range> ranges;
  std::int64_t section = records_bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto decoded = decode_range(
        std::span(records).subspan(std::size_t{i} * RANGE_RECORD_BYTES, RANGE_RECORD_BYTES),
        header_.nonce);
    if (!decoded) distrust("the record of range " + std::to_string(i) + " is damaged");
    auto end = checked_add(decoded->offset, decoded->length);
    if (decoded->offset < 0 || decoded->length <= 0 || !end || *end > header_.original_length) {
      distrust("range " + std::to_string(i) + " lies outside the archive's original " +
               std::to_string(header_.original_length) + " bytes");
    }
    section += decoded->length;
    ranges.push_back(*decoded);
  }
  if (section != header_.section_length) {
    distrust("its ranges add up to " + std::to_string(section) + " bytes, its header says " +
             std::to_string(header_.section_length));
  }
  if (RECORDS_AT + section > size) {
    distrust("it is cut short: it has " + std::to_string(size) + " bytes, its ranges need " +
             std::to_string(RECORDS_AT + section));
  }
  if (new_contents_digest(ranges, header_.nonce) != header_.new_digest) {
    distrust("its digest of the new contents does not match its ranges");
  }

  digest whole(header_.nonce);
  std::int64_t at = RECORDS_AT + records_bytes;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    digest old(header_.nonce);
    read_through(file_, at, ranges[i].length, buffer, [&](std::span<const std::byte> piece) {
      old.add(piece);
      whole.add(piece);
    });
    if (old.value() != ranges[i].old_checksum) {
      distrust("the old bytes of range " + std::to_string(i) + " (" +
               std::to_string(ranges[i].length) + " bytes at offset " +
               std::to_string(ranges[i].offset) + ") are damaged");
    }
    at += ranges[i].length;
  }
  whole.add(records);
  if (whole.value() != header_.section_checksum) {
    distrust("its list of ranges does not match the header's checksum");
  }
  return ranges;
}

bool rollback_journal::holds_new_contents(platform::file& archive,
                                          const std::vector<journal_range>& ranges,
                                          std::int64_t length, std::span<std::byte> buffer) const {
  if (length != header_.new_length) return false;
  std::vector<journal_range> now = ranges;
  for (journal_range& range : now) {
    block_chain current(header_.nonce);
    read_through(archive, range.offset, range.length, buffer,
                 [&](std::span<const std::byte> piece) { current.add(piece); });
    range.new_checksum = current.value();
  }
  return new_contents_digest(now, header_.nonce) == header_.new_digest;
}

void rollback_journal::put_back(platform::file& archive, const std::vector<journal_range>& ranges,
                                std::span<std::byte> buffer) {
  std::int64_t at = RECORDS_AT + std::int64_t{header_.range_count} *
                                     static_cast<std::int64_t>(RANGE_RECORD_BYTES);
  for (const journal_range& range : ranges) {
    std::int64_t to = range.offset;
    read_through(file_, at, range.length, buffer, [&](std::span<const std::byte> piece) {
      archive.write_at(to, {piece});
      to += static_cast<std::int64_t>(piece.size());
    });
    at += range.length;
  }
}

recovery_outcome rollback_journal::recover(platform::file& archive,
                                           const archive_identity& identity,
                                           std::span<std::byte> buffer) {
  if (!unfinished()) return recovery_outcome::nothing;
  std::int64_t length = archive.info().size;
  check_archive(identity, length);
  std::vector<journal_range> ranges;
  if (header_.state != journal_state::appending) {
    ranges = load_ranges(buffer);
    if (!table_is_the_runs(archive, length, ranges)) {
      distrust(
          "it was written for another state of the archive: the entry table is neither the one "
          "the interrupted run started from nor one it could have left");
    }
  }
  recovery_outcome outcome = header_.state == journal_state::undoing
                                 ? recovery_outcome::completed_undo
                                 : recovery_outcome::undid_run;
  if (header_.state == journal_state::in_place &&
      holds_new_contents(archive, ranges, length, buffer)) {
    // A killed run's writes may still be only in the page cache: they are the run's outcome
    // once they are on the disk, and only then may the journal stop saying how to undo them.
    archive.sync_data();
    mark_finished(archive.info().identity);
    outcome = recovery_outcome::completed_run;
  } else {
    // The header read may be one that a killed run or undo wrote and never flushed: it must be
    // on the disk before the first byte is put back, or a power cut could leave the archive
    // partly put back under a header that says nothing is to be done.
    file_.sync_data();
    restore(archive, ranges, buffer);
  }
  found_ = header_;
  return outcome;
}

// The old bytes back, the original length, flushed, and only then the mark that nothing is left
// to do. Cut off by anything, it leaves the journal as it was, and is played again.
void rollback_journal::restore(platform::file& archive, const std::vector<journal_range>& ranges,
                               std::span<std::byte> buffer) {
  try {
    put_back(archive, ranges, buffer);
    if (archive.info().size > header_.original_length) archive.truncate(header_.original_length);
    archive.sync_data();
  } catch (failure& error) {
    error.mark_may_differ(
        "the archive is only partly put back; the next run of arcpatch plays its journal back "
        "again");
    throw;
  }
  mark_idle();
}

void rollback_journal::begin(const archive_identity& identity, std::int64_t original_length) {
  try {
    start(identity, original_length);
  } catch (const failure& error) {
    // The first header of the journal this run made is not on the disk, so nothing in it could
    // be needed: a refused run leaves no file behind.
    if (created_) take_away(file_);
    if (error.file() != name()) throw;
    cannot_keep(error);
  }
}

void rollback_journal::seal(platform::file& archive, std::span<const planned_range> ranges,
                            std::int64_t new_length, std::uint64_t appended_digest,
                            std::span<std::byte> buffer) {
  try {
    header_.appended_digest = appended_digest;
    header_.records_appended = true;
    put_old_bytes(archive, ranges, new_length, buffer);
  } catch (const failure& error) {
    if (error.file() != name()) throw;
    cannot_keep(error);
  }
}

void rollback_journal::start(const archive_identity& identity, std::int64_t original_length) {
  journal_header header;
  header.state = journal_state::appending;
  header.nonce = fresh_nonce();
  header.archive_fingerprint = identity.fingerprint;
  header.table_digest = identity.table_digest;
  header.original_length = original_length;
  write_header(header, true);
  header_ = header;
  ranges_.clear();
  if (created_) {
    // Only the first run on an archive pays for this: later ones find the journal in place.
    std::filesystem::path folder = std::filesystem::path(name()).parent_path();
    platform::sync_directory(folder.empty() ? "." : folder);
    created_ = false;
  }
}

void rollback_journal::put_old_bytes(platform::file& archive, std::span<const planned_range> ranges,
                                     std::int64_t new_length, std::span<std::byte> buffer) {
  std::int64_t records_bytes =
      static_cast<std::int64_t>(ranges.size()) * static_cast<std::int64_t>(RANGE_RECORD_BYTES);
  std::int64_t at = RECORDS_AT + records_bytes;
  digest whole(header_.nonce);
  ranges_.clear();
  for (const planned_range& planned : ranges) {
    digest old(header_.nonce);
    std::int64_t to = at;
    read_through(archive, planned.offset, planned.length, buffer,
                 [&](std::span<const std::byte> piece) {
                   old.add(piece);
                   whole.add(piece);
                   file_.write_at(to, {piece});
                   to += static_cast<std::int64_t>(piece.size());
                 });
    ranges_.push_back({planned.offset, planned.length, old.value(), planned.new_checksum});
    at = to;
  }
  std::vector<std::byte> records;
  records.reserve(static_cast<std::size_t>(records_bytes));
  for (const journal_range& range : ranges_) {
    range_record record = encode_range(range, header_.nonce);
    records.insert(records.end(), record.begin(), record.end());
  }
  whole.add(records);
  file_.write_at(RECORDS_AT, {records});
  // The journal keeps the size of the last run's ranges: it shrinks when a run needs less.
  if (file_.info().size > at) file_.truncate(at);
  file_.sync_data();

  header_.state = journal_state::in_place;
  header_.new_length = new_length;
  header_.range_count = static_cast<std::uint32_t>(ranges_.size());
  header_.section_length = at - RECORDS_AT;
  header_.section_checksum = whole.value();
  header_.new_digest = new_contents_digest(ranges_, header_.nonce);
  write_header(header_, true);
}

// Neither mark is needed for recovery to be right, only to spare the next run work: a run whose
// mark was lost is told apart by the archive's contents, and recovery can always be played
// again. So a mark that cannot be written fails nothing.
void rollback_journal::mark_finished(const platform::file_identity& left) noexcept {
  header_.left_changed = left.changed;
  mark(journal_state::finished);
}

void rollback_journal::mark_idle() noexcept { mark(journal_state::idle); }

void rollback_journal::mark_idle_durably() {
  header_.state = journal_state::idle;
  write_header(header_, true);
}

bool rollback_journal::found_undoable(const platform::file_identity& archive) const {
  return found_.state == journal_state::finished && found_.records_appended &&
         found_.new_length == archive.size && left_so(found_, archive);
}

void rollback_journal::reinstate_found(const platform::file_identity& now) {
  header_ = found_;
  header_.left_changed = now.changed;
  mark(header_.state);
  found_ = header_;
}

void rollback_journal::take_away_if_made_here() noexcept {
  if (made_here_) take_away(file_);
}

void rollback_journal::mark(journal_state state) noexcept {
  header_.state = state;
  try {
    write_header(header_, false);
  } catch (...) {
  }
}

void rollback_journal::roll_back(platform::file& archive, std::span<std::byte> buffer) {
  restore(archive, ranges_, buffer);
}

undo_plan rollback_journal::plan_undo(platform::file& archive, const archive_identity& identity,
                                      std::span<std::byte> buffer) {
  const std::string& archive_name = archive.name();
  if (header_.state != journal_state::finished) {
    throw failure(archive_name, "there is no run to undo");
  }
  if (header_.archive_fingerprint != identity.fingerprint) {
    throw failure(archive_name,
                  "cannot undo: the journal " + name() + " belongs to another archive");
  }
  if (!header_.records_appended) {
    throw failure(archive_name, "cannot undo the last run: its journal " + name() +
                                    " was written by an earlier arcpatch, which did not record "
                                    "what the run appended");
  }
  platform::file_identity now = archive.info().identity;
  std::int64_t length = now.size;
  if (length != header_.new_length) {
    throw failure(archive_name,
                  "cannot undo the last run: the archive has changed since (that "
                  "run left it " +
                      std::to_string(header_.new_length) + " bytes long, it has " +
                      std::to_string(length) + " now)");
  }
  std::vector<journal_range> ranges = load_ranges(buffer);
  if (!table_is_the_runs(archive, length, ranges)) {
    throw failure(archive_name,
                  "cannot undo the last run: the archive's entry table has changed since");
  }
  if (!holds_new_contents(archive, ranges, length, buffer)) {
    throw failure(archive_name,
                  "cannot undo the last run: the bytes it wrote in place have changed since");
  }
  if (!holds_appended_data(archive, buffer)) {
    throw failure(archive_name, "cannot undo the last run: the data it appended has changed since");
  }
  // Bytes that none of the checks above reads, an edit elsewhere in the data area, say, still
  // move the times on from those the run left.
  if (!left_so(header_, now)) {
    throw failure(archive_name,
                  "cannot undo the last run: the archive has changed since (it was written to, "
                  "or its attributes were, after that run)");
  }
  return {length, header_.original_length, std::move(ranges)};
}

void rollback_journal::undo(platform::file& archive, const undo_plan& plan,
                            std::span<std::byte> buffer) {
  header_.state = journal_state::undoing;
  write_header(header_, true);
  restore(archive, plan.ranges, buffer);
}

}  // namespace arcpatch
