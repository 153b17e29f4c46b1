/*
 * Turns an open patch file into a proven_patch, or throws a failure that names the file and the
 * numbers that do not fit. prove_patch drives one patch_parser through steps whose order matters:
 * the file's length and fixed header, the digest, the header's texts and blocks, the layout sums,
 * the entry table, the release block, and last the frame table. Each step leaves bounds and
 * positions in the parser or the summary that later steps use without checking again. The file is
 * laid out as header, coded data, entry table, frame table and trailer, so the tables can be found
 * only once the trailer's counts have been read. The release block is cut out with the header but
 * decoded by release_block after the entries, because its tables have one record for each of them.
 */
#include "patch_file/patch_parser.hpp"

#include <algorithm>
#include <array>

#include "archive/archive_layout.hpp"
#include "archive/byte_order.hpp"
#include "common/checked_math.hpp"
#include "common/failure.hpp"
#include "patch_file/range_digest.hpp"

namespace arcpatch::patch_file {
namespace {

// One mebibyte, lent to digest_of_range as its working buffer.
constexpr std::size_t DIGEST_BUFFER_BYTES = std::size_t{1} << 20;

// The most that a header's manifest and release blocks can hold together, past which its length is
// refused before it is read.
constexpr std::size_t MAX_HEADER_BLOCKS = MANIFEST_LENGTH_BYTES +
                                          static_cast<std::size_t>(manifest::MAX_MANIFEST_BYTES) +
                                          MAX_RELEASE_BLOCK_BYTES;

std::string number(std::uint64_t value) { return std::to_string(value); }

// The release block's fields one after the other; a block that ends early is refused.
class release_block {
 public:
  // Keeps references only, so both strings must outlive the reader. read_releases empties the
  // block's string once it is done, and nothing may be taken from the reader after that.
  release_block(const std::string& bytes, const std::string& file) : bytes_(bytes), file_(file) {}

  // The numbers are stored little-endian, and each call moves on past what it read, so the order
  // of the calls is the format.
  std::uint16_t u16() { return load_le16(take(2)); }
  std::uint32_t u32() { return load_le32(take(4)); }
  std::uint64_t u64() { return load_le64(take(8)); }
  data_digest::value digest() { return get_digest(take(16)); }
  std::string text(std::size_t length) {
    return {reinterpret_cast<const char*>(take(length)), length};
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  // Gives the next bytes and steps over them. The position never passes the end, so the
  // subtraction cannot wrap, and comparing what is left avoids adding a large count to the
  // position. With 10 bytes and the position at 8, a request for 4 finds 2 left and is refused.
  const std::byte* take(std::size_t count) {
    if (bytes_.size() - at_ < count) {
      throw failure(file_, "release block: it ends after " + number(bytes_.size()) +
                               " bytes, before the fields it announces");
    }
    const auto* start = reinterpret_cast<const std::byte*>(bytes_.data() + at_);
    at_ += count;
    return start;
  }

  const std::string& bytes_;
  const std::string& file_;
  std::size_t at_ = 0;
};

// The checks of the header and the tables, in the order a sound file passes them; each refusal
// says what is wrong with the numbers that show it.
class patch_parser {
 public:
  // The summary's length must be set before the first check, and the summary must outlive the
  // parser, which fills it in place.
  patch_parser(platform::file& file, patch_summary& summary)
      : file_(file), summary_(summary), name_(file.name()) {}

  // The length is tested first so that both the fixed header and the trailer lie within the file;
  // check_digest subtracts from the length relying on that. The version is tested before the
  // digest, so a patch of another format is reported as such and not as damaged.
  void check_start() {
    std::int64_t least = static_cast<std::int64_t>(HEADER_FIXED_BYTES + TRAILER_BYTES);
    if (summary_.length < least) {
      refuse("too short for a patch: " + number(static_cast<std::uint64_t>(summary_.length)) +
             " bytes, a patch has at least " + number(static_cast<std::uint64_t>(least)));
    }
    std::array<std::byte, HEADER_FIXED_BYTES> fixed{};
    file_.read_exact_at(0, fixed);
    if (!has_patch_magic(fixed)) refuse("not an arcpatch patch: it does not start as one");
    fixed_ = decode_header_fixed(fixed);
    if (fixed_.version != FORMAT_VERSION) {
      refuse("a patch of format version " + number(fixed_.version) +
             "; this arcpatch reads version " + number(FORMAT_VERSION));
    }
  }

  // Every byte before the digest, against it, before any field is believed.
  void check_digest() {
    std::vector<std::byte> buffer(DIGEST_BUFFER_BYTES);
    // The last 16 bytes are the digest itself and cannot cover themselves. The trailer's counts
    // come before them and are covered.
    data_digest::value digest = digest_of_range(file_, 0, summary_.length - 16, buffer);
    std::array<std::byte, TRAILER_BYTES> trailer{};
    file_.read_exact_at(summary_.length - static_cast<std::int64_t>(TRAILER_BYTES), trailer);
    // The trailer is decoded before the comparison because it holds the digest to compare with.
    // Its counts are not used until check_layout, by which time the digest has matched.
    trailer_ = decode_trailer(trailer);
    summary_.file_digest = trailer_.file_digest;
    if (digest != trailer_.file_digest) {
      refuse("damaged: its " + number(static_cast<std::uint64_t>(summary_.length)) +
             " bytes do not match the digest it ends with (cut short, or changed since it was "
             "made)");
    }
  }

  // Copies the fixed fields into the summary and then reads the variable part of the header. The
  // lengths are checked against their limits and the file's length before memory is set aside for
  // them, since a matching digest shows only that the bytes are unchanged, not that the numbers
  // make sense.
  void read_header() {
    patch_header& header = summary_.header;
    header.version = fixed_.version;
    header.header_bytes = fixed_.header_bytes;
    header.archive_entry_count = fixed_.archive_entry_count;
    header.archive_fingerprint = fixed_.archive_fingerprint;
    std::size_t name = fixed_.name_bytes;
    std::size_t description = fixed_.description_bytes;
    std::size_t made_by = fixed_.made_by_bytes;
    header.flags = fixed_.flags;
    // An unknown bit could change how the rest is to be read, so it is refused and not ignored.
    if ((header.flags & ~KNOWN_PATCH_FLAGS) != 0) {
      refuse("header: flags " + number(header.flags) + ", of which this arcpatch knows only " +
             number(KNOWN_PATCH_FLAGS));
    }
    if (fixed_.reserved != 0) refuse("header: reserved fields are not zero");
    // This bound also limits the entry table, whose count check_layout holds to this one.
    if (header.archive_entry_count > static_cast<std::uint32_t>(MAX_ENTRIES)) {
      refuse("header: made for an archive of " + number(header.archive_entry_count) +
             " entries, past the " + number(MAX_ENTRIES) + " an archive can have");
    }
    check_text_length("the archive's name", name, 1, MAX_NAME_BYTES);
    check_text_length("the description", description, 0, MAX_DESCRIPTION_BYTES);
    check_text_length("the arcpatch version", made_by, 1, MAX_VERSION_BYTES);
    std::size_t total = HEADER_FIXED_BYTES + name + description + made_by;
    bool releases = (header.flags & patch_for_releases) != 0;
    bool manifest = (header.flags & patch_with_manifest) != 0;
    // Without blocks the header must end exactly where its texts do; with a release block or a
    // manifest it must be longer. If the fixed part and the texts come to 120 bytes, a plain patch
    // must state 120 and one with a block at least 121. Passing this also keeps the subtractions
    // of the total below from wrapping.
    if (releases || manifest ? header.header_bytes <= total : header.header_bytes != total) {
      refuse("header: its length is given as " + number(header.header_bytes) +
             " bytes, its texts make it " + number(total));
    }
    if (releases && !manifest && header.header_bytes - total > MAX_RELEASE_BLOCK_BYTES) {
      refuse("header: a release block of " + number(header.header_bytes - total) +
             " bytes, past the " + number(MAX_RELEASE_BLOCK_BYTES) + " of the largest");
    }
    if (manifest && header.header_bytes - total > MAX_HEADER_BLOCKS) {
      refuse("header: its length is given as " + number(header.header_bytes) +
             " bytes, more than its texts, a manifest and a release block can take");
    }
    // Within the file: the digest check proved it at least as long as the fixed parts.
    if (std::uint64_t{header.header_bytes} + TRAILER_BYTES >
        static_cast<std::uint64_t>(summary_.length)) {
      refuse("header: " + number(header.header_bytes) + " bytes do not fit in the file's " +
             number(static_cast<std::uint64_t>(summary_.length)));
    }
    // Holds all that follows the fixed part, so positions in it are HEADER_FIXED_BYTES less than
    // those in the file.
    std::string texts(header.header_bytes - HEADER_FIXED_BYTES, '\0');
    file_.read_exact_at(HEADER_FIXED_BYTES, std::as_writable_bytes(std::span(texts)));
    header.archive_name = texts.substr(0, name);
    header.description = texts.substr(name, description);
    header.made_by = texts.substr(name + description, made_by);
    // The blocks start where the texts end. With texts of 10, 20 and 5 bytes that is position 35
    // of this string, whatever the size of the fixed part.
    std::string blocks = texts.substr(total - HEADER_FIXED_BYTES);
    // The manifest comes first and states its own length; what is left is the release block, which
    // has no length of its own and takes the rest of the header.
    if (manifest) blocks = take_manifest(blocks);
    if (!releases && !blocks.empty()) {
      refuse("header: " + number(blocks.size()) + " bytes are left after its manifest");
    }
    // Kept as raw bytes for now: its tables cannot be split up until read_entries has told how
    // many entries there are.
    header.release_block = std::move(blocks);
    check_text("the archive's name", header.archive_name);
    check_text("the description", header.description);
    check_text("the arcpatch version", header.made_by);
  }

  // The tables' counts against the limits and the file's length, before they are read.
  void check_layout() {
    const patch_header& header = summary_.header;
    // Together with the header's limit on archive entries this bounds the table that read_entries
    // allocates.
    if (trailer_.entry_count > header.archive_entry_count) {
      refuse("holds " + number(trailer_.entry_count) + " entries, more than the " +
             number(header.archive_entry_count) + " of the archive it was made for");
    }
    if (trailer_.frame_count > MAX_FRAMES) {
      refuse("holds " + number(trailer_.frame_count) + " frames, past the " + number(MAX_FRAMES) +
             " this format allows");
    }
    // Worked out in 64 bits, so that counts from the file cannot overflow the product.
    std::uint64_t tables = ENTRY_RECORD_BYTES * std::uint64_t{trailer_.entry_count} +
                           FRAME_RECORD_BYTES * std::uint64_t{trailer_.frame_count};
    auto length = static_cast<std::uint64_t>(summary_.length);
    std::uint64_t fixed = header.header_bytes + tables + TRAILER_BYTES;
    // The first test keeps the subtraction from wrapping. The sum must then match exactly, leaving
    // neither a gap nor an overlap: if header, tables and trailer take 400 of 1000 bytes, the
    // trailer must state 600 bytes of coded data.
    if (fixed > length || trailer_.data_bytes != length - fixed) {
      refuse("its " + number(length) + " bytes do not add up: a header of " +
             number(header.header_bytes) + ", " + number(trailer_.data_bytes) +
             " bytes of coded data, tables of " + number(tables) + " and a trailer of " +
             number(TRAILER_BYTES));
    }
    // The positions that the table readers and the frame checks work from. The casts lose nothing,
    // as the sums were just shown to equal the file's length.
    data_start_ = header.header_bytes;
    entries_start_ = data_start_ + static_cast<std::int64_t>(trailer_.data_bytes);
    frames_start_ = entries_start_ + ENTRY_RECORD_BYTES * std::int64_t{trailer_.entry_count};
  }

  // Decodes the table in one read and adds an entry to the summary only after check_entry has
  // passed its record. An entry's place in this list, its ordinal, is what frames and release
  // tables go by; its index is its place in the archive.
  void read_entries() {
    std::vector<std::byte> table(ENTRY_RECORD_BYTES * std::size_t{trailer_.entry_count});
    file_.read_exact_at(entries_start_, table);
    summary_.entries.reserve(trailer_.entry_count);
    // Below the smallest index, so that a first entry with index 0 passes the test for increasing
    // order.
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < trailer_.entry_count; ++i) {
      entry_record_fields record = decode_entry(
          std::span(table).subspan(i * ENTRY_RECORD_BYTES).first<ENTRY_RECORD_BYTES>());
      check_entry(record, previous);
      previous = record.index;
      // The values go to patch_entry by position, so their order here must follow its declaration.
      // The size of the coded data is not known yet; check_coverage sets it once the frames are
      // read.
      summary_.entries.push_back({static_cast<std::int32_t>(record.index),
                                  (record.flags & entry_in_place) != 0,
                                  (record.flags & entry_solid) != 0,
                                  record.old_size,
                                  record.new_size,
                                  record.old_digest,
                                  record.new_digest,
                                  0,
                                  record.old_offset,
                                  {}});
    }
    check_flags_fit_entries();
  }

  // The manifest that leads the header's blocks, proven whole and about the header's archive;
  // gives the bytes after it.
  std::string take_manifest(const std::string& blocks) {
    patch_header& header = summary_.header;
    if (blocks.size() < MANIFEST_LENGTH_BYTES) refuse("header: its manifest's length is cut short");
    std::size_t length = load_le32(reinterpret_cast<const std::byte*>(blocks.data()));
    // The test before this one keeps the subtraction from wrapping, and comparing this way avoids
    // adding to a length that came from the file.
    if (length > blocks.size() - MANIFEST_LENGTH_BYTES) {
      refuse("header: its manifest of " + number(length) + " bytes runs past the header");
    }
    header.manifest_block = blocks.substr(MANIFEST_LENGTH_BYTES, length);
    manifest::manifest base = manifest::parse_manifest(
        std::as_bytes(std::span(header.manifest_block)), name_ + "'s manifest");
    // The manifest may be sound and still describe something else, so both its fingerprint and its
    // entry count must agree with the header.
    if (base.fingerprint != header.archive_fingerprint ||
        base.entries.size() != header.archive_entry_count) {
      refuse("header: its manifest is of another archive than the one it was made for");
    }
    summary_.base_manifest = std::move(base);
    // When the manifest fills the blocks, the start equals the string's size, for which substr
    // gives an empty string and does not throw.
    return blocks.substr(MANIFEST_LENGTH_BYTES + length);
  }

  // The release block, once the entries it gives old data for are known.
  void read_releases() {
    // Leaves the releases and the variants empty, which the frame checks take to mean one old data
    // for each entry.
    if ((summary_.header.flags & patch_for_releases) == 0) return;
    release_block block(summary_.header.release_block, name_);
    std::uint32_t count = block.u32();
    // Tested before the resize, so that a count from the file cannot ask for a huge list.
    if (count < MIN_RELEASES || count > MAX_RELEASES) {
      refuse("release block: " + number(count) + " releases, not " + number(MIN_RELEASES) + " to " +
             number(MAX_RELEASES));
    }
    std::vector<release_fields>& releases = summary_.releases;
    releases.resize(count);
    for (release_fields& release : releases) {
      release.fingerprint = block.u64();
      std::size_t name = block.u16();
      std::size_t description = block.u16();
      if (block.u32() != 0) refuse("release block: reserved fields are not zero");
      // Both lengths are checked before either text is taken, so a refusal states the bad length
      // and not a block that ends early.
      check_release_text("name", name, 1, MAX_RELEASE_NAME_BYTES);
      check_release_text("description", description, 0, MAX_RELEASE_DESCRIPTION_BYTES);
      release.name = block.text(name);
      release.description = block.text(description);
      if (!printable_utf8(release.name) || !printable_utf8(release.description)) {
        refuse("release block: a release's name or description is not printable UTF-8 text");
      }
    }
    // The first release is the archive the patch was made for. Its old data is already in the
    // entry table, so the block does not repeat it. With 3 releases and 5 entries the block
    // therefore holds 2 tables of 5 records.
    for (const patch_entry& entry : summary_.entries) {
      releases[0].old_data.push_back({static_cast<std::uint32_t>(entry.old_size),
                                      static_cast<std::uint32_t>(entry.old_offset),
                                      entry.old_digest});
    }
    for (std::size_t r = 1; r < count; ++r) {
      for (const patch_entry& entry : summary_.entries) {
        // The braces matter: their initializers are evaluated from left to right, as the format
        // needs, while the arguments of an ordinary call may be evaluated in another order.
        release_old_data old{block.u32(), block.u32(), block.digest()};
        check_release_old_data(releases[r].name, entry, old);
        releases[r].old_data.push_back(old);
      }
    }
    if (!block.at_end()) refuse("release block: bytes are left after the last release's table");
    // Its fields are read: the block's bytes are needed no more.
    summary_.header.release_block = std::string();
    // Turns the tables, kept by release, into one list for each entry, from which release_variants
    // numbers its distinct old data. In the result, position is the release and value is the
    // variant: 0, 1, 0 means that the first and third release share their old data and the second
    // has its own.
    for (std::size_t i = 0; i < summary_.entries.size(); ++i) {
      std::vector<release_old_data> of_entry;
      for (const release_fields& release : releases) of_entry.push_back(release.old_data[i]);
      variants_.push_back(release_variants(of_entry));
    }
  }

  // To be asked after read_releases; empty for a patch of one archive.
  const std::vector<std::vector<std::uint8_t>>& variants() const { return variants_; }

  // Checks each frame, notes which entry and variant it serves, and works out where its coded
  // bytes lie. Needs the entries and the variants, as they give the shape of the placement lists.
  void read_frames(std::vector<frame_info>& frames,
                   std::vector<std::vector<frames_of_entry>>& placed) {
    std::vector<std::byte> table(FRAME_RECORD_BYTES * std::size_t{trailer_.frame_count});
    file_.read_exact_at(frames_start_, table);
    placed.clear();
    for (std::size_t i = 0; i < summary_.entries.size(); ++i) {
      std::size_t count = variant_count(i);
      placed.emplace_back(count);
      // Running totals of the bytes covered so far, in the same shape as the placement lists, so
      // one pair of subscripts serves both.
      new_covered_.emplace_back(count, 0);
      overwritten_covered_.emplace_back(count, 0);
    }
    frames.reserve(trailer_.frame_count);
    // A frame record has a size but no position: the frames lie one after the other from the start
    // of the coded data. If that is 200 and the first two frames take 50 and 70 bytes, they start
    // at 200 and 250, and the third at 320.
    std::int64_t offset = data_start_;
    for (std::uint32_t i = 0; i < trailer_.frame_count; ++i) {
      frame_record_fields record = decode_frame(
          std::span(table).subspan(i * FRAME_RECORD_BYTES).first<FRAME_RECORD_BYTES>());
      check_frame_sizes(i, record, offset);
      if (record.kind == static_cast<std::uint8_t>(frame_kind::solid)) {
        place_solid(i, record, placed);
      } else {
        place_own(i, record, placed);
      }
      frames.push_back({record, offset});
      offset += record.coded_size;
    }
    // Whether an entry is short of data can be told only after the last frame.
    check_coverage(frames, placed);
  }

 private:
  [[noreturn]] void refuse(const std::string& problem) const { throw failure(name_, problem); }

  void check_text_length(const char* what, std::size_t length, std::size_t least,
                         std::size_t most) const {
    if (length < least || length > most) {
      refuse(std::string("header: ") + what + " is " + number(length) + " bytes long, not " +
             number(least) + " to " + number(most));
    }
  }

  void check_release_text(const char* what, std::size_t length, std::size_t least,
                          std::size_t most) const {
    if (length < least || length > most) {
      refuse(std::string("release block: a release's ") + what + " is " + number(length) +
             " bytes long, not " + number(least) + " to " + number(most));
    }
  }

  // Holds the old data of a further release to the rules that check_entry applies to the first:
  // within the limits, and long enough for new data that goes in place.
  void check_release_old_data(const std::string& release, const patch_entry& entry,
                              const release_old_data& old) const {
    std::string what =
        "release " + release + ": entry " + number(static_cast<std::uint32_t>(entry.index));
    if (old.old_size > MAX_ENTRY_SIZE || old.old_offset > MAX_ENTRY_OFFSET) {
      refuse(what + "'s old data of " + number(old.old_size) + " bytes at " +
             number(old.old_offset) + " is past the largest entry or offset, " +
             number(MAX_ENTRY_SIZE));
    }
    if (entry.in_place && entry.new_size > old.old_size) {
      refuse(what + " goes in place, but its " +
             number(static_cast<std::uint64_t>(entry.new_size)) +
             " bytes of new data are longer than its " + number(old.old_size) + " old ones");
    }
  }

  void check_text(const char* what, const std::string& text) const {
    if (!printable_utf8(text)) {
      refuse(std::string("header: ") + what + " is not printable UTF-8 text");
    }
  }

  // A patch without overwritten data says so only when it has a movie whose data it left out.
  void check_flags_fit_entries() const {
    if (summary_.header.carries_overwritten_data()) return;
    if (std::none_of(summary_.entries.begin(), summary_.entries.end(),
                     [](const patch_entry& entry) { return entry.in_place; })) {
      refuse("header: says the overwritten old data is left out, but no entry goes in place");
    }
  }

  // Checks one record by itself and against the index before it. Later steps rely on the bounds
  // set here, for instance when an index is cast to a signed 32-bit number.
  void check_entry(const entry_record_fields& record, std::int64_t previous) const {
    std::string entry = "entry table: entry " + number(record.index);
    if (record.index >= summary_.header.archive_entry_count) {
      refuse(entry + " is past the " + number(summary_.header.archive_entry_count) +
             " entries of the archive the patch was made for");
    }
    // An equal index is refused too, so no archive entry is listed twice. The starting value of -1
    // cannot reach the message, since an index is at least 0.
    if (static_cast<std::int64_t>(record.index) <= previous) {
      refuse(entry + " follows entry " + number(static_cast<std::uint64_t>(previous)) +
             ": the entries must come in increasing index order");
    }
    if ((record.flags & ~KNOWN_ENTRY_FLAGS) != 0) {
      refuse(entry + " has flags " + number(record.flags) + ", of which this arcpatch knows only " +
             number(KNOWN_ENTRY_FLAGS));
    }
    for (auto [size, what] : {std::pair{record.old_size, "old"}, {record.new_size, "new"}}) {
      if (size > MAX_ENTRY_SIZE) {
        refuse(entry + "'s " + what + " size " + number(size) + " is past the largest entry, " +
               number(MAX_ENTRY_SIZE) + " bytes");
      }
    }
    if (record.old_offset > MAX_ENTRY_OFFSET) {
      refuse(entry + "'s old offset " + number(record.old_offset) + " is past the largest, " +
             number(MAX_ENTRY_OFFSET));
    }
    if ((record.flags & entry_in_place) != 0 && record.new_size > record.old_size) {
      refuse(entry + " goes in place, but its " + number(record.new_size) +
             " bytes of new data are longer than its " + number(record.old_size) + " old ones");
    }
    // A solid entry lies whole in one frame, so its new data must not be longer than a frame's
    // content, and an empty entry cannot be a member.
    if ((record.flags & entry_solid) != 0 &&
        (record.new_size == 0 || record.new_size > MAX_FRAME_CONTENT)) {
      refuse(entry + " is solid, but " + number(record.new_size) +
             " bytes of new data cannot be one member of a solid frame (1 to " +
             number(MAX_FRAME_CONTENT) + ")");
    }
  }

  // The checks that need no entry, made before the frame is placed; the frame's offset comes from
  // the sizes of the frames before it.
  void check_frame_sizes(std::uint32_t i, const frame_record_fields& record,
                         std::int64_t offset) const {
    std::string frame = "frame table: frame " + number(i);
    // A variant other than 0 makes sense only with other releases, so without them it is refused
    // like an unknown kind.
    if (record.kind < 1 || record.kind > 3 ||
        std::any_of(record.reserved.begin(), record.reserved.end(),
                    [](auto b) { return b != 0; }) ||
        (record.variant != 0 && summary_.releases.empty())) {
      refuse(frame + " is of kind " + number(record.kind) + ", which this arcpatch does not know");
    }
    // Refusing 0 also matters later: coded_size_of divides by the content size of a solid frame.
    if (record.content_size == 0 || record.content_size > MAX_FRAME_CONTENT) {
      refuse(frame + " states " + number(record.content_size) + " bytes of content, not 1 to " +
             number(MAX_FRAME_CONTENT));
    }
    if (record.coded_size == 0 || record.coded_size > MAX_CODED_FRAME) {
      refuse(frame + " states " + number(record.coded_size) + " coded bytes, not 1 to " +
             number(MAX_CODED_FRAME));
    }
    // The entry table starts where the coded data ends, so a frame may reach that point but not
    // cross it.
    if (offset + std::int64_t{record.coded_size} > entries_start_) {
      refuse(frame + "'s " + number(record.coded_size) + " coded bytes run past the coded data");
    }
    // A frame without a reference has exactly one form, with both length and offset 0.
    if (record.reference_length > MAX_REFERENCE ||
        (record.reference_length == 0 && record.reference_offset != 0)) {
      refuse(frame + " refers to " + number(record.reference_length) + " bytes at " +
             number(record.reference_offset) + ": at most " + number(MAX_REFERENCE) +
             " bytes, and none at an offset");
    }
  }

  // For a solid frame the subject is a count of members, not an entry. The members are the next
  // solid entries in table order, from where the previous solid frame stopped. With solid entries
  // at ordinals 0, 2 and 3 of 100, 50 and 70 bytes, a frame of 2 members takes 0 and 2 at offsets
  // 0 and 100, must state 150 bytes, and leaves the cursor at 3.
  void place_solid(std::uint32_t i, const frame_record_fields& record,
                   std::vector<std::vector<frames_of_entry>>& placed) {
    std::string frame = "frame table: solid frame " + number(i);
    if (record.reference_length != 0 || record.variant != 0) {
      refuse(frame + " refers to other data");
    }
    std::int64_t content = 0;
    // The cursor moves on with each member and running out of entries is refused, so an oversized
    // count cannot keep the loop going.
    for (std::uint32_t member = 0; member < record.subject; ++member) {
      while (solid_cursor_ < summary_.entries.size() && !summary_.entries[solid_cursor_].solid) {
        ++solid_cursor_;
      }
      if (solid_cursor_ == summary_.entries.size()) {
        refuse(frame + " holds " + number(record.subject) + " entries, more than are left");
      }
      // A solid frame refers to no old data, so the variants of an entry all point to the same
      // frame and offset.
      for (frames_of_entry& variant : placed[solid_cursor_]) {
        variant.solid_frame = i;
        variant.offset_in_solid_frame = content;
      }
      content += summary_.entries[solid_cursor_].new_size;
      ++solid_cursor_;
    }
    if (record.subject == 0 || content != record.content_size) {
      refuse(frame + " states " + number(record.content_size) + " bytes, its " +
             number(record.subject) + " members hold " +
             number(static_cast<std::uint64_t>(content)));
    }
  }

  // Places a frame that serves a single entry, with its new data or with the old data that goes
  // under it. Here the subject is an ordinal in the entry table, not an index in the archive, and
  // the variant chooses among the entry's distinct old data.
  void place_own(std::uint32_t i, const frame_record_fields& record,
                 std::vector<std::vector<frames_of_entry>>& placed) {
    std::string frame = "frame table: frame " + number(i);
    if (record.subject >= summary_.entries.size()) {
      refuse(frame + " is for entry " + number(record.subject) + " of the table, which has " +
             number(summary_.entries.size()));
    }
    const patch_entry& entry = summary_.entries[record.subject];
    if (record.variant >= placed[record.subject].size()) {
      refuse(frame + " is for old data " + number(record.variant) + " of entry " +
             number(static_cast<std::uint32_t>(entry.index)) + ", which has " +
             number(placed[record.subject].size()));
    }
    frames_of_entry& where = placed[record.subject][record.variant];
    bool overwritten = record.kind == static_cast<std::uint8_t>(frame_kind::overwritten_data);
    if (!overwritten && entry.solid) refuse(frame + " codes the new data of a solid entry");
    if (overwritten && !entry.in_place) {
      refuse(frame + " holds overwritten data of an entry that is appended");
    }
    if (overwritten && !summary_.header.carries_overwritten_data()) {
      refuse(frame + " holds overwritten data, which the header says the patch leaves out");
    }
    // From here on both kinds go through the same steps, on the run of frames that these
    // references pick.
    std::uint32_t& first = overwritten ? where.first_overwritten : where.first_new;
    std::uint32_t& count = overwritten ? where.overwritten_count : where.new_count;
    // A run is kept as its first frame and a count, which works only if its frames are neighbours.
    // A run that starts at 4 and has 2 frames can be continued by frame 6 and no other.
    if (count > 0 && first + count != i) {
      refuse(frame + " continues entry " + number(static_cast<std::uint64_t>(entry.index)) +
             "'s data after other frames: one entry's frames come one after the other");
    }
    if (count == 0) first = i;
    ++count;
    // Overwritten data is as long as the new data that goes over it; each is the other's
    // reference.
    std::int64_t target = entry.new_size;
    // The length of what the frame may refer to: the new data for overwritten data, and this
    // variant's own old data for new data, as releases may differ in its size.
    std::int64_t reference =
        overwritten ? entry.new_size : old_size_of(record.subject, record.variant);
    std::int64_t& covered = overwritten ? overwritten_covered_[record.subject][record.variant]
                                        : new_covered_[record.subject][record.variant];
    covered += record.content_size;
    // Tested at each frame, so the total stays bounded and only a shortfall is left for
    // check_coverage to find.
    if (covered > target) {
      refuse(frame + " takes entry " + number(static_cast<std::uint64_t>(entry.index)) +
             "'s data to " + number(static_cast<std::uint64_t>(covered)) + " bytes, past its " +
             number(static_cast<std::uint64_t>(target)));
    }
    // Added in 64 bits, so that an offset near the 32-bit limit cannot wrap round to a small sum
    // and pass.
    if (std::int64_t{record.reference_offset} + record.reference_length > reference) {
      refuse(frame + " refers to bytes " + number(record.reference_offset) + " to " +
             number(std::uint64_t{record.reference_offset} + record.reference_length) +
             " of data that is " + number(static_cast<std::uint64_t>(reference)) + " bytes long");
    }
  }

  void check_coverage(const std::vector<frame_info>& frames,
                      const std::vector<std::vector<frames_of_entry>>& placed) {
    for (std::size_t i = 0; i < summary_.entries.size(); ++i) {
      patch_entry& entry = summary_.entries[i];
      entry.coded_size = 0;
      for (std::size_t v = 0; v < placed[i].size(); ++v) {
        check_variant_coverage(entry, new_covered_[i][v], overwritten_covered_[i][v]);
        // The variants share one solid frame, so its part is counted with the first only; frames
        // of their own are counted for each variant.
        entry.coded_size += coded_size_of(entry, placed[i][v], frames, v == 0);
      }
    }
    for (; solid_cursor_ < summary_.entries.size(); ++solid_cursor_) {
      if (summary_.entries[solid_cursor_].solid) {
        refuse("entry " +
               number(static_cast<std::uint64_t>(summary_.entries[solid_cursor_].index)) +
               " is solid, but no solid frame holds it");
      }
    }
  }

  // Too much data was refused by place_own, so a difference here means too little. An entry that
  // is not solid and has no new data passes without a frame, as 0 bytes are covered of 0. The
  // members of solid frames are measured in place_solid instead.
  void check_variant_coverage(const patch_entry& entry, std::int64_t new_covered,
                              std::int64_t overwritten_covered) const {
    std::string name = "entry " + number(static_cast<std::uint64_t>(entry.index));
    if (!entry.solid && new_covered != entry.new_size) {
      refuse(name + "'s frames hold " + number(static_cast<std::uint64_t>(new_covered)) +
             " bytes of its " + number(static_cast<std::uint64_t>(entry.new_size)) +
             " bytes of new data");
    }
    if (entry.in_place && summary_.header.carries_overwritten_data() &&
        overwritten_covered != entry.new_size) {
      refuse(name + "'s frames hold " + number(static_cast<std::uint64_t>(overwritten_covered)) +
             " of the " + number(static_cast<std::uint64_t>(entry.new_size)) +
             " old bytes its new data overwrites");
    }
  }

  // How many distinct old data the entry's releases hold: one for a patch of one archive.
  std::size_t variant_count(std::size_t ordinal) const {
    if (variants_.empty()) return 1;
    const std::vector<std::uint8_t>& of_entry = variants_[ordinal];
    // The variants are numbered from 0, so the highest number plus one is their count: 0, 1, 0
    // gives 2.
    return std::size_t{*std::max_element(of_entry.begin(), of_entry.end())} + 1;
  }

  // The old size of the entry's variant: that of the first release that holds it.
  std::int64_t old_size_of(std::size_t ordinal, std::uint8_t variant) const {
    // Also the path for a patch of one archive, where there is no list of variants to search.
    if (variant == 0) return summary_.entries[ordinal].old_size;
    const std::vector<std::uint8_t>& of_entry = variants_[ordinal];
    // The position found is the number of the release. For the variants 0, 1, 0, 1, variant 1
    // leads to release 1, whose table gives the size.
    auto release = static_cast<std::size_t>(std::find(of_entry.begin(), of_entry.end(), variant) -
                                            of_entry.begin());
    return summary_.releases[release].old_data[ordinal].old_size;
  }

  static std::int64_t coded_size_of(const patch_entry& entry, const frames_of_entry& placed,
                                    const std::vector<frame_info>& frames, bool with_solid) {
    std::int64_t total = 0;
    if (entry.solid && with_solid) {
      const frame_record_fields& frame = frames[placed.solid_frame].record;
      // A member is charged its share of the frame by length, multiplied first to keep precision:
      // 250 bytes of a frame with 1000 bytes of content and 300 coded bytes count as 75. The
      // division rounds down, so the members' shares can add up to slightly less than the frame.
      total = std::int64_t{frame.coded_size} * entry.new_size / frame.content_size;
    }
    for (std::uint32_t f = 0; f < placed.new_count; ++f) {
      total += frames[placed.first_new + f].record.coded_size;
    }
    for (std::uint32_t f = 0; f < placed.overwritten_count; ++f) {
      total += frames[placed.first_overwritten + f].record.coded_size;
    }
    return total;
  }

  platform::file& file_;
  patch_summary& summary_;
  std::string name_;
  // Set by check_start and read by read_header.
  header_fixed_fields fixed_;
  // Set by check_digest; its counts serve from check_layout on.
  patch_trailer trailer_;
  // The three positions are set by check_layout and mean nothing before it.
  std::int64_t data_start_ = 0;
  std::int64_t entries_start_ = 0;
  std::int64_t frames_start_ = 0;
  std::size_t solid_cursor_ = 0;  // the next entry the solid frames have not taken yet
  std::vector<std::vector<std::int64_t>> new_covered_;  // for each entry, of each variant
  std::vector<std::vector<std::int64_t>> overwritten_covered_;
  std::vector<std::vector<std::uint8_t>> variants_;  // for each entry, each release's
};

}  // namespace

// Gives the patch only after all the steps have passed, and otherwise throws. The steps must stay
// in this order, since each uses what earlier ones stored.
proven_patch prove_patch(platform::file& file) {
  platform::file_info info = file.info();
  // The checks compare positions with a fixed length and read at chosen offsets, which a pipe or a
  // device does not offer.
  if (!info.regular) throw failure(file.name(), "not a regular file");
  proven_patch proven;
  proven.summary.file = file.name();
  proven.summary.length = info.size;
  patch_parser parser(file, proven.summary);
  parser.check_start();
  parser.check_digest();
  parser.read_header();
  parser.check_layout();
  parser.read_entries();
  parser.read_releases();
  parser.read_frames(proven.frames, proven.variant_frames);
  proven.variants = parser.variants();
  for (std::vector<frames_of_entry>& of_entry : proven.variant_frames) {
    // The frames for the first variant, which is the old data of the archive the patch was made
    // for. Each entry has at least one variant, so there is a front element.
    proven.entry_frames.push_back(of_entry.front());
  }
  // Without other releases these lists hold one item for each entry, which entry_frames now has as
  // well.
  if (proven.variants.empty()) proven.variant_frames.clear();
  return proven;
}

}  // namespace arcpatch::patch_file
