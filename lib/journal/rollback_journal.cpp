#include "journal/rollback_journal.hpp"

#include <algorithm>
#include <random>

#include "archive/entry_table.hpp"
#include "archive/journal_path.hpp"
#include "common/checked_math.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "common/read_in_pieces.hpp"
#include "journal/journal_blocks.hpp"
#include "journal/journal_keeping.hpp"
#include "patch_run/stop_check.hpp"
#include "platform/file.hpp"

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
  read_in_pieces(
      offset, length, buffer,
      [&](std::int64_t at, std::span<std::byte> piece) { file.read_exact_at(at, piece); }, use);
}

std::array<std::byte, BLOCK_DIGEST_BYTES> digest_bytes(std::uint64_t value) {
  std::array<std::byte, BLOCK_DIGEST_BYTES> bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b)
    bytes[b] = static_cast<std::byte>(value >> (8 * b));
  return bytes;
}

std::uint64_t digest_from(std::span<const std::byte> bytes) {
  std::uint64_t value = 0;
  for (std::size_t b = 0; b < BLOCK_DIGEST_BYTES; ++b) {
    value |= std::to_integer<std::uint64_t>(bytes[b]) << (8 * b);
  }
  return value;
}

// The bytes the digests of the ranges' blocks take in the journal.
template <typename range_list>
std::int64_t digests_bytes(const range_list& ranges) {
  std::vector<byte_range> spans;
  for (const auto& range : ranges) spans.push_back({range.offset, range.length});
  std::vector<std::int64_t> ends = range_ends(spans);
  std::int64_t blocks = 0;
  for (const byte_range& span : spans) blocks += block_count(span, inner_cuts(ends, span));
  return blocks * static_cast<std::int64_t>(BLOCK_DIGEST_BYTES);
}

// Whether the archive's change time is the one a completed run left. It moves on with any write
// or change of attributes and cannot be set back, and a copy has one of its own: an archive
// edited and then given its modification time back (touch -r), or a copy that keeps that time
// (cp -p, a copy in Windows Explorer), is not the archive the run left, whatever it holds.
bool left_so(const journal_header& header, const platform::file_identity& archive) {
  return header.left_changed == archive.changed;
}

// A run that cuts the archive's tail off leaves it shorter than it found it.
std::int64_t shortest_length(const journal_header& header) {
  if (header.state == journal_state::appending) return header.original_length;
  return std::min(header.original_length, header.new_length);
}

}  // namespace

std::optional<rollback_journal> rollback_journal::open(const std::filesystem::path& journal_path,
                                                       const platform::file_info& archive,
                                                       platform::companion_access access) {
  bool created = false;
  std::optional<platform::file> file;
  try {
    file = platform::file::open_companion(journal_path, access, archive.permissions, created);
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
  rollback_journal journal(std::move(*file), journal_path, created);
  journal.read_header();
  return journal;
}

rollback_journal::rollback_journal(platform::file file, std::filesystem::path path, bool created)
    : file_(std::move(file)), path_(std::move(path)), created_(created), made_here_(created) {}

bool rollback_journal::unfinished() const {
  return header_.state == journal_state::appending || header_.state == journal_state::in_place ||
         header_.state == journal_state::undoing || header_.state == journal_state::compacting;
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
  if (length < shortest_length(header_)) {
    distrust("the archive is " + std::to_string(length) + " bytes long, shorter than the " +
             std::to_string(shortest_length(header_)) +
             (shortest_length(header_) < header_.original_length
                  ? " the interrupted run would have cut it to"
                  : " it had before the interrupted run") +
             ": it has changed since");
  }
  // Until the run names its ranges, nothing inside the archive changes, the table included.
  if (header_.state == journal_state::appending && header_.table_digest != identity.table_digest) {
    distrust(
        "it was written for another state of the archive: the entry table is not the one the "
        "interrupted run started from");
  }
  std::int64_t longest = std::max(header_.new_length, header_.original_length);
  if (header_.state != journal_state::appending && length > longest) {
    distrust("the archive is " + std::to_string(length) + " bytes long, longer than the " +
             std::to_string(longest) +
             (longest > header_.new_length ? " it had before the interrupted run"
                                           : " the interrupted run would have left") +
             ": it has changed since");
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
  std::int64_t old_at = old_bytes_at(ranges);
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

bool rollback_journal::holds_appended_data(platform::file& archive, std::span<std::byte> buffer,
                                           const std::function<void()>& stop_here) const {
  digest appended(header_.nonce);
  read_through(archive, header_.original_length,
               std::max<std::int64_t>(0, header_.new_length - header_.original_length), buffer,
               [&](std::span<const std::byte> piece) {
                 stop_here();
                 appended.add(piece);
               });
  return appended.value() == header_.appended_digest;
}

// The old bytes follow the records and the block digests, and end the section. The header's
// section length holds only once a section is loaded (load_section proves it against the file);
// a journal cut off while appending has no ranges, and its header may say anything there.
// Counted without allocating: an undo for want of memory comes here.
std::int64_t rollback_journal::old_bytes_at(const std::vector<journal_range>& ranges) const {
  if (ranges.empty()) return RECORDS_AT;
  std::int64_t old = 0;
  for (const journal_range& range : ranges) old += range.length;
  return RECORDS_AT + header_.section_length - old;
}

rollback_journal::section rollback_journal::load_section(std::span<std::byte> buffer,
                                                         const std::function<void()>& stop_here) {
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

  section loaded;
  std::int64_t old_bytes = 0;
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
    // Bounded by the journal's own length, no sum below can wrap.
    auto old_end = checked_add(old_bytes, decoded->length);
    if (!old_end || *old_end > size) {
      distrust("it is cut short: " + std::to_string(size) + " bytes, fewer than the old bytes of " +
               "its ranges need");
    }
    old_bytes = *old_end;
    loaded.ranges.push_back(*decoded);
  }
  std::vector<byte_range> spans;
  for (const journal_range& range : loaded.ranges) spans.push_back({range.offset, range.length});
  loaded.ends = range_ends(spans);
  loaded.digests_at = RECORDS_AT + records_bytes;
  std::int64_t digests = digests_bytes(loaded.ranges);
  std::int64_t section = records_bytes + digests + old_bytes;
  if (section != header_.section_length) {
    distrust("its ranges add up to " + std::to_string(section) + " bytes, its header says " +
             std::to_string(header_.section_length));
  }
  if (RECORDS_AT + section > size) {
    distrust("it is cut short: it has " + std::to_string(size) + " bytes, its ranges need " +
             std::to_string(RECORDS_AT + section));
  }
  if (new_contents_digest(loaded.ranges, header_.nonce) != header_.new_digest) {
    distrust("its digest of the new contents does not match its ranges");
  }

  digest whole(header_.nonce);
  std::int64_t at = loaded.digests_at;
  for (std::size_t i = 0; i < loaded.ranges.size(); ++i) {
    const journal_range& range = loaded.ranges[i];
    std::int64_t length = block_count({range.offset, range.length}, cuts_of(loaded, range)) *
                          static_cast<std::int64_t>(BLOCK_DIGEST_BYTES);
    digest chain(header_.nonce);
    read_through(file_, at, length, buffer, [&](std::span<const std::byte> piece) {
      stop_here();
      chain.add(piece);
      whole.add(piece);
    });
    if (chain.value() != range.new_checksum) {
      distrust("the block digests of range " + std::to_string(i) + " are damaged");
    }
    at += length;
  }
  for (std::size_t i = 0; i < loaded.ranges.size(); ++i) {
    const journal_range& range = loaded.ranges[i];
    digest old(header_.nonce);
    read_through(file_, at, range.length, buffer, [&](std::span<const std::byte> piece) {
      stop_here();
      old.add(piece);
      whole.add(piece);
    });
    if (old.value() != range.old_checksum) {
      distrust("the old bytes of range " + std::to_string(i) + " (" + std::to_string(range.length) +
               " bytes at offset " + std::to_string(range.offset) + ") are damaged");
    }
    at += range.length;
  }
  whole.add(records);
  if (whole.value() != header_.section_checksum) {
    distrust("its list of ranges does not match the header's checksum");
  }
  return loaded;
}

// The bytes that a run cuts off the archive's end are its last range, from its new length to its
// original one: the journal keeps them as it keeps any range's old bytes.
bool rollback_journal::is_cut_tail(const journal_range& range) const {
  return header_.new_length < header_.original_length && range.offset == header_.new_length &&
         range.offset + range.length == header_.original_length;
}

std::span<const std::int64_t> rollback_journal::cuts_of(const section& loaded,
                                                        const journal_range& range) {
  return inner_cuts(loaded.ends, {range.offset, range.length});
}

// Each block of each range, read from the archive, against the digest of its new contents and,
// where `old_counts`, against its old bytes in the journal. The archive's pieces and the old
// bytes' go through the two halves of `buffer`, each cut at the sectors, so that no block lies
// across two pieces.
rollback_journal::block_proof rollback_journal::prove_blocks(
    platform::file& archive, const section& loaded, bool old_counts, std::span<std::byte> buffer,
    const std::function<void()>& stop_here) {
  std::span<std::byte> now = buffer.first(buffer.size() / 2);
  std::span<std::byte> old = buffer.subspan(now.size(), now.size());
  std::int64_t old_at = old_bytes_at(loaded.ranges);
  std::int64_t archive_length = archive.info().size;
  std::int64_t digests_at = loaded.digests_at;
  std::vector<std::byte> digests;
  block_proof proof;
  for (std::size_t i = 0; i < loaded.ranges.size(); ++i) {
    const journal_range& range = loaded.ranges[i];
    std::span<const std::int64_t> cuts = cuts_of(loaded, range);
    std::int64_t end = range.offset + range.length;
    // Cut off, as the run leaves it, its blocks hold their new contents, which is nothing. An undo
    // writes it back past the end, where a power cut may leave the file longer with any of its
    // sectors unwritten: whatever it holds then, the undo writes it again whole.
    bool undoing_tail = is_cut_tail(range) && header_.state == journal_state::undoing;
    if (is_cut_tail(range) && (archive_length <= range.offset || undoing_tail)) {
      digests_at += block_count({range.offset, range.length}, cuts) *
                    static_cast<std::int64_t>(BLOCK_DIGEST_BYTES);
      old_at += range.length;
      if (undoing_tail && archive_length > range.offset &&
          proof.holds == ranges_hold::new_contents) {
        proof.holds = ranges_hold::old_or_new;
      }
      continue;
    }
    if (end > archive_length) return {ranges_hold::other, i, archive_length};
    for (std::int64_t at = range.offset; at < end && proof.holds != ranges_hold::other;) {
      stop_here();
      std::int64_t to = piece_end(at, end, now.size());
      auto length = static_cast<std::size_t>(to - at);
      byte_range piece{at, to - at};
      digests.resize(static_cast<std::size_t>(block_count(piece, inner_cuts(cuts, piece))) *
                     BLOCK_DIGEST_BYTES);
      file_.read_exact_at(digests_at, digests);
      digests_at += static_cast<std::int64_t>(digests.size());
      archive.read_exact_at(at, now.first(length));
      if (old_counts) file_.read_exact_at(old_at + (at - range.offset), old.first(length));
      std::size_t block = 0;
      for_each_block(piece, cuts, [&](std::int64_t from, std::int64_t count) {
        auto within = static_cast<std::size_t>(from - at);
        auto here = now.subspan(within, static_cast<std::size_t>(count));
        bool is_new = block_digest(here) ==
                      digest_from(std::span(digests).subspan(BLOCK_DIGEST_BYTES * block++));
        if (is_new || proof.holds == ranges_hold::other) return;
        if (old_counts && std::equal(here.begin(), here.end(), old.begin() + within)) {
          proof.holds = ranges_hold::old_or_new;
          return;
        }
        proof = {ranges_hold::other, i, from};
      });
      at = to;
    }
    old_at += range.length;
  }
  return proof;
}

[[noreturn]] void rollback_journal::refuse_other_bytes(const section& loaded,
                                                       const block_proof& proof) const {
  const journal_range& range = loaded.ranges[proof.range];
  distrust("range " + std::to_string(proof.range) + " (" + std::to_string(range.length) +
           " bytes at offset " + std::to_string(range.offset) + ") holds at offset " +
           std::to_string(proof.offset) +
           " neither what it held before the interrupted run nor what that run wrote there: "
           "the journal was written for another archive with the same entry table, or for "
           "another state of this one");
}

void rollback_journal::put_back(platform::file& archive, const std::vector<journal_range>& ranges,
                                std::span<std::byte> buffer) {
  std::int64_t from = old_bytes_at(ranges);
  for (const journal_range& range : ranges) {
    std::int64_t end = range.offset + range.length;
    for (std::int64_t at = range.offset; at < end;) {
      std::int64_t to = piece_end(at, end, buffer.size());
      std::span<std::byte> piece = buffer.first(static_cast<std::size_t>(to - at));
      file_.read_exact_at(from + (at - range.offset), piece);
      archive.write_at(at, {piece});
      at = to;
    }
    from += range.length;
  }
}

recovery_outcome rollback_journal::recover(platform::file& archive,
                                           const archive_identity& identity,
                                           std::span<std::byte> buffer,
                                           const std::function<int()>& stop_requested) {
  if (!unfinished()) return recovery_outcome::nothing;
  auto stop_here = [&] { stop_if_requested(stop_requested, archive); };
  if (header_.state == journal_state::compacting) {
    recovery_outcome outcome = recover_compaction(archive, identity, stop_here);
    found_ = header_;
    return outcome;
  }
  std::int64_t length = archive.info().size;
  check_archive(identity, length);
  section loaded;
  bool complete = false;
  if (header_.state != journal_state::appending) {
    if (header_.version == FIRST_JOURNAL_VERSION) {
      distrust(
          "it was written by an earlier arcpatch, in journal format version 1, which keeps no "
          "digest of each block the run wrote: nothing proves that the archive holds only the "
          "bytes it held before that run or those the run wrote (the arcpatch that wrote it "
          "plays it back)");
    }
    loaded = load_section(buffer, stop_here);
    stop_here();
    if (!table_is_the_runs(archive, length, loaded.ranges)) {
      distrust(
          "it was written for another state of the archive: the entry table is neither the one "
          "the interrupted run started from nor one it could have left");
    }
    block_proof proof = prove_blocks(archive, loaded, true, buffer, stop_here);
    if (proof.holds == ranges_hold::other) refuse_other_bytes(loaded, proof);
    complete = header_.state == journal_state::in_place &&
               proof.holds == ranges_hold::new_contents && length == header_.new_length;
  }
  // The last point where nothing has been written: from here on recovery goes to its end.
  stop_here();
  recovery_outcome outcome = header_.state == journal_state::undoing
                                 ? recovery_outcome::completed_undo
                                 : recovery_outcome::undid_run;
  if (complete) {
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
    restore(archive, loaded.ranges, buffer);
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
    if (created_) take_away(file_, path_);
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
    platform::sync_directory(anchor_folder(path_));
    created_ = false;
  }
}

// The digests of the blocks of every range, in order from `at`, as they come, a few KiB at a
// time; each range's are digested with the nonce for its record, and all of them into `whole`.
std::vector<std::uint64_t> rollback_journal::put_block_digests(
    std::span<const planned_range> ranges, std::int64_t at, digest& whole) {
  constexpr std::size_t PENDING_BYTES = 64 * 1024;
  std::vector<std::byte> pending;
  pending.reserve(PENDING_BYTES);
  auto write_pending = [&] {
    file_.write_at(at, {pending});
    whole.add(pending);
    at += static_cast<std::int64_t>(pending.size());
    pending.clear();
  };
  std::vector<std::uint64_t> checksums;
  for (const planned_range& planned : ranges) {
    digest chain(header_.nonce);
    planned.new_blocks([&](std::uint64_t value) {
      std::array<std::byte, BLOCK_DIGEST_BYTES> bytes = digest_bytes(value);
      chain.add(bytes);
      pending.insert(pending.end(), bytes.begin(), bytes.end());
      if (pending.size() >= PENDING_BYTES) write_pending();
    });
    checksums.push_back(chain.value());
  }
  write_pending();
  return checksums;
}

void rollback_journal::put_old_bytes(platform::file& archive, std::span<const planned_range> ranges,
                                     std::int64_t new_length, std::span<std::byte> buffer) {
  std::int64_t records_bytes =
      static_cast<std::int64_t>(ranges.size()) * static_cast<std::int64_t>(RANGE_RECORD_BYTES);
  digest whole(header_.nonce);
  std::vector<std::uint64_t> new_checksums =
      put_block_digests(ranges, RECORDS_AT + records_bytes, whole);
  std::int64_t at = RECORDS_AT + records_bytes + digests_bytes(ranges);
  ranges_.clear();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const planned_range& planned = ranges[i];
    digest old(header_.nonce);
    std::int64_t to = at;
    read_through(archive, planned.offset, planned.length, buffer,
                 [&](std::span<const std::byte> piece) {
                   old.add(piece);
                   whole.add(piece);
                   file_.write_at(to, {piece});
                   to += static_cast<std::int64_t>(piece.size());
                 });
    ranges_.push_back({planned.offset, planned.length, old.value(), new_checksums[i]});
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
  if (made_here_) take_away(file_, path_);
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
                                      std::span<std::byte> buffer,
                                      const std::function<int()>& stop_requested) {
  auto stop_here = [&] { stop_if_requested(stop_requested, archive); };
  const std::string& archive_name = archive.name();
  if (header_.state == journal_state::compacted) {
    throw failure(archive_name, "cannot undo the last run: it was a compaction, and the journal " +
                                    name() + " does not hold the " +
                                    std::to_string(header_.original_length - header_.new_length) +
                                    " bytes it gave back, nor the places the data moved from");
  }
  if (header_.state != journal_state::finished) {
    throw failure(archive_name, "there is no run to undo");
  }
  if (header_.archive_fingerprint != identity.fingerprint) {
    throw failure(archive_name,
                  "cannot undo: the journal " + name() + " belongs to another archive");
  }
  if (header_.version == FIRST_JOURNAL_VERSION) {
    throw failure(archive_name, "cannot undo the last run: its journal " + name() +
                                    " was written by an earlier arcpatch, in journal format "
                                    "version 1, which keeps no digest of each block the run "
                                    "wrote");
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
  section loaded = load_section(buffer, stop_here);
  stop_here();
  if (!table_is_the_runs(archive, length, loaded.ranges)) {
    throw failure(archive_name,
                  "cannot undo the last run: the archive's entry table has changed since");
  }
  if (prove_blocks(archive, loaded, false, buffer, stop_here).holds != ranges_hold::new_contents) {
    throw failure(archive_name,
                  "cannot undo the last run: the bytes it wrote in place have changed since");
  }
  if (!holds_appended_data(archive, buffer, stop_here)) {
    throw failure(archive_name, "cannot undo the last run: the data it appended has changed since");
  }
  // Bytes that none of the checks above reads, an edit elsewhere in the data area, say, still
  // move the times on from those the run left.
  if (!left_so(header_, now)) {
    throw failure(archive_name,
                  "cannot undo the last run: the archive has changed since (it was written to, "
                  "or its attributes were, after that run)");
  }
  return {length, header_.original_length, std::move(loaded.ranges)};
}

void rollback_journal::undo(platform::file& archive, const undo_plan& plan,
                            std::span<std::byte> buffer) {
  header_.state = journal_state::undoing;
  write_header(header_, true);
  restore(archive, plan.ranges, buffer);
}

}  // namespace arcpatch
