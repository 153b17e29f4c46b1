// The journal's side of a compaction (rollback_journal.hpp lists its invariants, 11 to 15). A
// compaction is never taken back: once its first byte has moved, the bytes it gave back are
// gone, so recovery carries it forward, from what the journal proves about each chunk.
#include <algorithm>
#include <random>

#include "archive/byte_order.hpp"
#include "archive/journal_path.hpp"
#include "common/copy_buffer.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "journal/journal_keeping.hpp"
#include "journal/rollback_journal.hpp"

namespace arcpatch {
namespace {

// The section starts one sector into the journal. The stage follows at the next sector boundary
// behind it: one sector that names the chunk, then the chunk's bytes.
constexpr std::int64_t SECTION_AT = JOURNAL_SECTOR;

// Rounds up to a whole sector. An offset already on a boundary stays where it is, and 0 stays 0.
std::int64_t sector_after(std::int64_t at) {
  return (at + JOURNAL_SECTOR - 1) / JOURNAL_SECTOR * JOURNAL_SECTOR;
}

// Each chunk is four little-endian 64-bit words (from, to, length, digest), and the old table and
// then the new one follow the last chunk. chunk_from and load_compaction read exactly this order,
// so a change here has to be made there too.
std::vector<std::byte> section_bytes(const compaction_record& record) {
  std::vector<std::byte> bytes(record.chunks.size() * CHUNK_RECORD_BYTES);
  std::byte* at = bytes.data();
  for (const compaction_chunk& chunk : record.chunks) {
    store_le64(at, static_cast<std::uint64_t>(chunk.from));
    store_le64(at + 8, static_cast<std::uint64_t>(chunk.to));
    store_le64(at + 16, static_cast<std::uint64_t>(chunk.length));
    store_le64(at + 24, chunk.digest);
    at += CHUNK_RECORD_BYTES;
  }
  for (const entry_table* table : {record.old_table, record.new_table}) {
    // Growing the vector may move its storage, so the pointer used for the chunks is not valid
    // from here on.
    bytes.insert(bytes.end(), table->bytes().begin(), table->bytes().end());
  }
  return bytes;
}

compaction_chunk chunk_from(const std::byte* at) {
  return {static_cast<std::int64_t>(load_le64(at)), static_cast<std::int64_t>(load_le64(at + 8)),
          static_cast<std::int64_t>(load_le64(at + 16)), load_le64(at + 24)};
}

// The stage's first sector: which chunk it holds, checksummed with the run's nonce.
std::array<std::byte, JOURNAL_SECTOR> stage_name(std::size_t index, std::int64_t length,
                                                 std::uint64_t nonce) {
  // The bytes behind the three words stay zero and count as well: stage_holds compares the whole
  // sector.
  std::array<std::byte, JOURNAL_SECTOR> sector{};
  store_le64(sector.data(), index);
  store_le64(sector.data() + 8, static_cast<std::uint64_t>(length));
  store_le64(sector.data() + 16, digest_of(std::span(sector).first(16), nonce));
  return sector;
}

std::string chunk_words(std::size_t index, const compaction_chunk& chunk) {
  return "chunk " + std::to_string(index) + " (" + std::to_string(chunk.length) +
         " bytes from offset " + std::to_string(chunk.from) + " to " + std::to_string(chunk.to) +
         ")";
}

// Whether the archive holds the chunk's bytes at this offset, judged by their digest. The buffer
// must have room for the whole chunk. An archive that was already cut may end before the chunk's
// source does, which means no here and not a failed read.
bool holds_at(platform::file& archive, std::int64_t at, const compaction_chunk& chunk,
              std::uint64_t nonce, std::span<std::byte> buffer) {
  if (at + chunk.length > archive.info().size) return false;
  std::span<std::byte> bytes = buffer.first(static_cast<std::size_t>(chunk.length));
  archive.read_exact_at(at, bytes);
  return chunk_digest(bytes, nonce) == chunk.digest;
}

// A write of the table that a power cut tore leaves each of the archive's sectors old or new.
bool table_is_old_or_new(const entry_table& now, const entry_table& old_table,
                         const entry_table& new_table) {
  // Sectors are counted from the start of the archive, not of the table: a table that begins 8
  // bytes into a sector has a first piece 8 bytes shorter than a sector. The three tables must be
  // equally long, which recover_compaction ensures by loading them for one entry count.
  std::int64_t at = now.layout().table_offset();
  auto bytes = now.bytes();
  for (std::size_t from = 0; from < bytes.size();) {
    std::int64_t sector_end =
        (at + static_cast<std::int64_t>(from)) / JOURNAL_SECTOR * JOURNAL_SECTOR + JOURNAL_SECTOR;
    std::size_t to = std::min(bytes.size(), static_cast<std::size_t>(sector_end - at));
    auto here = bytes.subspan(from, to - from);
    auto same_as = [&](const auto& table) {
      return std::equal(here.begin(), here.end(), table.bytes().begin() + from);
    };
    // Each piece is judged alone, so a table with some sectors old and others new passes, while a
    // single sector that mixes the two does not.
    if (!same_as(old_table) && !same_as(new_table)) {
      return false;
    }
    from = to;
  }
  return true;
}

}  // namespace

// The journal's section in memory, as load_compaction gives it out once the checksum and every
// chunk's range have held.
struct rollback_journal::compaction_section {
  std::vector<compaction_chunk> chunks;
  entry_table old_table{0};
  entry_table new_table{0};
};

// The stage has room for one chunk, so each call overwrites the one before. Name and bytes go out
// in one write with no order between them: if it is torn, stage_holds finds that the name or the
// digest does not fit. The bytes are on the disk when this returns.
void journal_stage::put(std::size_t index, std::span<const std::byte> bytes) {
  rollback_journal& journal = journal_;
  auto name = stage_name(index, static_cast<std::int64_t>(bytes.size()), journal.header_.nonce);
  journal.file_.write_at(journal.stage_at(), {name, bytes});
  journal.file_.sync_data();
}

// The index is not needed, as the stage holds one chunk at a time: what comes back is whatever was
// put there last, without its name sector.
void journal_stage::read(std::size_t /*index*/, std::span<std::byte> into) {
  journal_.file_.read_exact_at(journal_.stage_at() + JOURNAL_SECTOR, into);
}

std::uint64_t rollback_journal::new_nonce() {
  std::random_device random;
  // Two 32-bit draws, one for each half of the nonce.
  return (std::uint64_t{random()} << 32) ^ random();
}

// Depends on the section length in header_, so it is right only once begin_compaction has set that
// header or it has been read from the journal.
std::int64_t rollback_journal::stage_at() const {
  return SECTION_AT + sector_after(header_.section_length);
}

void rollback_journal::begin_compaction(const archive_identity& identity,
                                        const compaction_record& record) {
  journal_header header;
  header.state = journal_state::compacting;
  header.nonce = record.nonce;
  header.archive_fingerprint = identity.fingerprint;
  header.table_digest = identity.table_digest;
  header.original_length = record.original_length;
  header.new_length = record.new_length;
  // In a compaction's header this field counts chunks, and load_compaction reads it back as such.
  header.range_count = static_cast<std::uint32_t>(record.chunks.size());
  std::vector<std::byte> section = section_bytes(record);
  header.section_length = static_cast<std::int64_t>(section.size());
  header.section_checksum = digest_of(section, record.nonce);
  try {
    file_.write_at(SECTION_AT, {section});
    // Worked out from the new header, because stage_at() would still go by the old one in header_.
    std::int64_t stage = SECTION_AT + sector_after(header.section_length);
    if (file_.info().size > stage) file_.truncate(stage);
    // The section is on the disk before the header that vouches for it is written, so that a power
    // cut between the two does not leave a compacting header without its list of chunks.
    file_.sync_data();
    write_header(header, true);
    header_ = header;
    if (created_) {
      // A new file's name is only sure to survive a power cut once its folder is flushed too.
      // Without this, chunks could have moved while the journal that explains them is gone.
      platform::sync_directory(anchor_folder(path_));
      created_ = false;
    }
  } catch (const failure& error) {
    // Nothing has moved: a journal this run made holds nothing that anything needs.
    if (created_) take_away(file_, path_);
    // A failure about some other file goes on unchanged; one about the journal itself is reported
    // as a journal that cannot be kept.
    if (error.file() != name()) throw;
    cannot_keep(error);
  }
}

void rollback_journal::finish_compaction(platform::file& archive, const entry_table& new_table) {
  // The table needs no flush of its own before the cut: the journal holds it, and recovery
  // writes it again. The chunks were flushed by move_chunks: the cut takes away sources.
  archive.write_at(new_table.layout().table_offset(), {new_table.bytes()});
  // Recovery may come here after the cut was already made, and then the length is left alone.
  if (archive.info().size > header_.new_length) archive.truncate(header_.new_length);
  // Table and cut reach the disk before the journal says compacted. The other way round, a power
  // cut could leave a journal that calls the work done beside a table that still points to the old
  // offsets.
  archive.sync_data();
  mark(journal_state::compacted);
}

// Reads the section back and checks it from the outside in: the count, the length that follows
// from it, the file's size, the checksum, then each chunk. The count is bounded before it sizes
// the buffer, so a damaged header cannot ask for an enormous one.
rollback_journal::compaction_section rollback_journal::load_compaction(std::int32_t entry_count) {
  std::uint32_t count = header_.range_count;
  if (count > MAX_JOURNAL_RANGES) {
    distrust("its header lists " + std::to_string(count) + " chunks, more than the " +
             std::to_string(MAX_JOURNAL_RANGES) + " a compaction can move");
  }
  std::int64_t table_bytes = archive_layout{entry_count}.table_bytes();
  std::int64_t expected = std::int64_t{count} * std::int64_t{CHUNK_RECORD_BYTES} + 2 * table_bytes;
  if (header_.section_length != expected) {
    distrust("its section is " + std::to_string(header_.section_length) + " bytes, where " +
             std::to_string(count) + " chunks and two tables of " + std::to_string(entry_count) +
             " entries take " + std::to_string(expected));
  }
  if (SECTION_AT + expected > file_.info().size) {
    distrust("it is cut short: " + std::to_string(file_.info().size) +
             " bytes, its section needs " + std::to_string(SECTION_AT + expected));
  }
  std::vector<std::byte> section(static_cast<std::size_t>(expected));
  file_.read_exact_at(SECTION_AT, section);
  if (digest_of(section, header_.nonce) != header_.section_checksum) {
    distrust("its list of chunks does not match the header's checksum");
  }
  compaction_section loaded{{}, entry_table(entry_count), entry_table(entry_count)};
  std::int64_t data_start = loaded.old_table.layout().data_area_start();
  std::int64_t from_floor = data_start;
  std::int64_t to_floor = data_start;
  for (std::uint32_t i = 0; i < count; ++i) {
    compaction_chunk chunk = chunk_from(section.data() + std::size_t{i} * CHUNK_RECORD_BYTES);
    // Sources and destinations both ascend without overlap, and each chunk moves towards the
    // start. Moving them in order therefore never overwrites the source of a later chunk, though
    // it may overwrite the chunk's own: 100 bytes from 1000 to 960 fill 960..1060, which covers
    // part of 1000..1100, while the next source starts at 1100 or later. The upper bounds subtract
    // the length instead of adding it to the offset, which a huge offset would overflow.
    bool sound = chunk.length > 0 && chunk.length <= COMPACTION_CHUNK_BYTES &&
                 chunk.from >= from_floor && chunk.to >= to_floor && chunk.to < chunk.from &&
                 chunk.from <= header_.original_length - chunk.length &&
                 chunk.to <= header_.new_length - chunk.length;
    if (!sound) {
      distrust(chunk_words(i, chunk) + " lies outside the data area or out of order");
    }
    from_floor = chunk.from + chunk.length;
    to_floor = chunk.to + chunk.length;
    loaded.chunks.push_back(chunk);
  }
  auto tables = std::span(section).subspan(std::size_t{count} * CHUNK_RECORD_BYTES);
  auto half = static_cast<std::size_t>(table_bytes);
  std::copy_n(tables.begin(), half, loaded.old_table.bytes().begin());
  std::copy_n(tables.begin() + static_cast<std::ptrdiff_t>(half), half,
              loaded.new_table.bytes().begin());
  return loaded;
}

// Whether the stage holds this very chunk, whole: the name must fit its index, length and nonce,
// and the bytes its digest. A journal too short to hold it, as when nothing was ever staged, means
// no.
bool rollback_journal::stage_holds(std::size_t index, const compaction_chunk& chunk,
                                   std::span<std::byte> buffer) {
  std::int64_t at = stage_at();
  if (at + JOURNAL_SECTOR + chunk.length > file_.info().size) return false;
  std::array<std::byte, JOURNAL_SECTOR> name{};
  file_.read_exact_at(at, name);
  if (name != stage_name(index, chunk.length, header_.nonce)) return false;
  std::span<std::byte> bytes = buffer.first(static_cast<std::size_t>(chunk.length));
  file_.read_exact_at(at + JOURNAL_SECTOR, bytes);
  return chunk_digest(bytes, header_.nonce) == chunk.digest;
}

// Finds for each chunk where its bytes are now; the result runs parallel to the chunks. It only
// reads, and each check reuses the buffer.
std::vector<chunk_source> rollback_journal::sources_of(platform::file& archive,
                                                       const compaction_section& loaded,
                                                       std::span<std::byte> buffer,
                                                       const std::function<void()>& stop_here) {
  std::vector<chunk_source> sources;
  for (std::size_t i = 0; i < loaded.chunks.size(); ++i) {
    stop_here();
    const compaction_chunk& chunk = loaded.chunks[i];
    // The destination is asked first: a chunk that has arrived needs no move, and its old source
    // may since have been overwritten by later chunks, or may still hold the same bytes.
    if (holds_at(archive, chunk.to, chunk, header_.nonce, buffer)) {
      sources.push_back(chunk_source::moved);
    } else if (holds_at(archive, chunk.from, chunk, header_.nonce, buffer)) {
      sources.push_back(chunk_source::at_source);
    } else if (stage_holds(i, chunk, buffer)) {
      sources.push_back(chunk_source::in_stage);
    } else {
      distrust(chunk_words(i, chunk) +
               " is neither at its destination nor at its source, nor in the journal's stage: "
               "the journal was written for another archive, or another state of this one");
    }
  }
  return sources;
}

// Carries an interrupted compaction to its end. Everything up to the second call of stop_here only
// reads, so a refusal or a stop there leaves archive and journal as they were.
recovery_outcome rollback_journal::recover_compaction(platform::file& archive,
                                                      const archive_identity& identity,
                                                      const std::function<void()>& stop_here) {
  if (header_.archive_fingerprint != identity.fingerprint) {
    distrust(
        "it belongs to another archive: the entry count and skip block it was written for "
        "differ from this archive's");
  }
  std::int64_t length = archive.info().size;
  // The original length means that the cut has not happened, the new one that it has; a compaction
  // leaves no length in between.
  if (length != header_.original_length && length != header_.new_length) {
    distrust("the archive is " + std::to_string(length) + " bytes long, neither the " +
             std::to_string(header_.original_length) +
             " it had before the interrupted "
             "compaction nor the " +
             std::to_string(header_.new_length) + " it would leave: it has changed since");
  }
  entry_table table = load_entry_table(archive, length);
  compaction_section loaded = load_compaction(table.entry_count());
  if (!table_is_old_or_new(table, loaded.old_table, loaded.new_table)) {
    distrust(
        "it was written for another state of the archive: the entry table is neither the one "
        "the interrupted compaction started from nor the one it was to leave");
  }
  // One buffer serves both the checks and the moves; load_compaction has refused any chunk longer
  // than this.
  copy_buffer buffer(static_cast<std::size_t>(COMPACTION_CHUNK_BYTES));
  std::vector<chunk_source> sources = sources_of(archive, loaded, buffer.bytes(), stop_here);
  // The last point where nothing has been written: from here on recovery goes to its end.
  stop_here();
  // What was just read may so far be only in the system's cache, after a run that was killed and
  // not flushed. It has to be on the disk before the moves overwrite other copies on the strength
  // of it.
  file_.sync_data();
  archive.sync_data();
  journal_stage stage(*this);
  move_chunks(archive, loaded.chunks, sources, stage, buffer.bytes(), [](std::int64_t) {});
  // Also right when only the last mark was lost: the archive then has its new length, every chunk
  // is found at its destination, the same table is written again, and the journal is marked
  // compacted.
  finish_compaction(archive, loaded.new_table);
  return recovery_outcome::completed_compaction;
}

}  // namespace arcpatch
