/*
 * Keeps, in a file beside the archive, the old bytes that a patch's in-place movies lose when
 * their new data is written over them, and gives those bytes back later. keep_old_data must run
 * while the slots still hold the old bytes; it codes each stretch against the movie's new data, so
 * decoding needs that new data again. kept_old_data::open checks the digest, the owner and then
 * the tables before it hands out an object. From there frames_of turns the table rows into
 * decodable frames, which both the decoding to a sink and the stream use. A copy that fails while
 * being written is removed again, and remove closes and deletes one that has served.
 */
#include "patch_file/kept_old_data.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "archive/byte_order.hpp"
#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "patch_file/frame_coder.hpp"
#include "patch_file/frame_decoder.hpp"
#include "patch_file/frame_plan.hpp"
#include "patch_file/overwritten_bytes_stream.hpp"
#include "patch_file/patch_format.hpp"
#include "patch_file/range_digest.hpp"

namespace arcpatch::patch_file {

// The file, as docs/patch-format.md lays it out: a header, the coded data, the entry table, the
// frame table and a trailer whose digest covers every byte before it.
struct kept_old_data::entry {
  std::uint32_t ordinal = 0;  // in the patch's entry table
  // Compared with the patch's own index on opening, and the number by which messages call the
  // entry.
  std::uint32_t index = 0;
  // Stored to be matched with the patch on opening; the old bytes themselves are read at the
  // movie's slot_offset.
  std::uint32_t old_offset = 0;
  std::uint32_t old_size = 0;
  // Also the number of old bytes kept: the frames cover what the new data overwrites, not
  // old_size.
  std::uint32_t new_size = 0;
  std::uint32_t frame_count = 0;
  data_digest::value old_digest{};
  data_digest::value new_digest{};
  std::uint32_t first_frame = 0;  // not stored: where its frames start in the frame table
};

// One stretch of a movie's old bytes. Frames of an entry follow one another without gaps, so a
// frame's place in the old data is the sum of the content sizes before it and needs no field.
struct kept_old_data::frame {
  std::uint32_t content_size = 0;
  std::uint32_t coded_size = 0;
  std::uint32_t reference_offset = 0;  // in the entry's new data
  std::uint32_t reference_length = 0;
  // Summed up by read_tables from the coded sizes, starting behind the header.
  std::int64_t offset = 0;  // not stored: of its coded bytes in the file
};

namespace {

constexpr std::array<std::byte, 8> KEPT_MAGIC = {std::byte{0x89}, std::byte{'A'},  std::byte{'P'},
                                                 std::byte{'K'},  std::byte{'\r'}, std::byte{'\n'},
                                                 std::byte{0x1A}, std::byte{'\n'}};
// Opening accepts exactly this number, so a change of layout needs a new one.
constexpr std::uint32_t KEPT_VERSION = 1;
// Magic 8, version 4, zeros 4, patch digest 16, archive fingerprint 8, entry count 4, zeros 4: 48
// bytes.
constexpr std::size_t HEADER_BYTES = 48;
// Six fields of 4 bytes and two digests of 16: 24 + 32 = 56.
constexpr std::size_t ENTRY_BYTES = 56;
constexpr std::size_t FRAME_BYTES = 16;
// Two counts of 4 bytes, the coded data's size in 8, and the digest in 16. The digest covers the
// first 16 of these bytes too.
constexpr std::size_t KEPT_TRAILER_BYTES = 32;
constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 20;
// As the maker cuts a movie's overwritten data, each stretch coded against 8 MiB of the new data
// around it. The file stays on the user's disk and is written while the user waits: a fast level
// with long-distance matching finds what the new data shares with the old.
constexpr std::int64_t SEGMENT = 4 * MIB;
constexpr frame_coding KEPT_CODING{3, true};

std::string number(std::uint64_t value) { return std::to_string(value); }

// Half of the 16-byte digest keeps the file name short. Two patches could share a tag, which is
// why the header holds the whole digest and opening compares it.
std::string tag_of(const data_digest::value& patch) { return hex_of(std::span(patch).first(8)); }

// The kept file as it is written front to back: every byte passes through the digest that the
// trailer ends with.
class kept_output {
 public:
  explicit kept_output(platform::file file) : file_(std::move(file)) {}

  // Appends at length_, which moves on only after the write has succeeded. Nothing may be written
  // around this method, or the digest would no longer match the file.
  void write(std::span<const std::byte> bytes) {
    file_.write_at(length_, {bytes, {}, {}});
    digest_.add(bytes);
    length_ += static_cast<std::int64_t>(bytes.size());
  }
  // Writes the digest itself past the digest's reach, then syncs the data. To be called once, as
  // the last step: bytes written afterwards would overwrite the digest, since length_ stays where
  // it is.
  void finish() {
    data_digest::value value = digest_.result();
    file_.write_at(length_, {value, {}, {}});
    file_.sync_data();
  }

 private:
  platform::file file_;
  data_digest digest_;
  std::int64_t length_ = 0;
};

// Bytes 12 to 15 and 44 to 47 stay zero from the initialisation, and check_digest_and_owner
// refuses a file where they are not.
std::array<std::byte, HEADER_BYTES> encode_header(const kept_owner& owner) {
  std::array<std::byte, HEADER_BYTES> bytes{};
  std::copy(KEPT_MAGIC.begin(), KEPT_MAGIC.end(), bytes.begin());
  store_le32(&bytes[8], KEPT_VERSION);
  put_digest(&bytes[16], owner.patch);
  store_le64(&bytes[32], owner.archive_fingerprint);
  store_le32(&bytes[40], owner.archive_entry_count);
  return bytes;
}

// The offsets must stay in step with decode_entry. first_frame is left out, as the reader gets it
// by adding up the frame counts.
std::array<std::byte, ENTRY_BYTES> encode_entry(const kept_old_data::entry& entry) {
  std::array<std::byte, ENTRY_BYTES> bytes{};
  store_le32(&bytes[0], entry.ordinal);
  store_le32(&bytes[4], entry.index);
  store_le32(&bytes[8], entry.old_offset);
  store_le32(&bytes[12], entry.old_size);
  store_le32(&bytes[16], entry.new_size);
  store_le32(&bytes[20], entry.frame_count);
  put_digest(&bytes[24], entry.old_digest);
  put_digest(&bytes[40], entry.new_digest);
  return bytes;
}

// The coded bytes' offset is left out; read_tables, which reads these four fields back in the same
// order, derives it.
std::array<std::byte, FRAME_BYTES> encode_frame(const kept_old_data::frame& frame) {
  std::array<std::byte, FRAME_BYTES> bytes{};
  store_le32(&bytes[0], frame.content_size);
  store_le32(&bytes[4], frame.coded_size);
  store_le32(&bytes[8], frame.reference_offset);
  store_le32(&bytes[12], frame.reference_length);
  return bytes;
}

// Codes one movie's overwritten bytes into `out`, frame by frame.
void keep_movie(const kept_movie& movie, const patch_entry& entry, platform::file& archive,
                kept_output& out, frame_coder& coder, std::vector<kept_old_data::frame>& frames,
                const std::function<void()>& stop_if_requested) {
  // The new data comes from a file of its own, because the slot in the archive still holds the old
  // bytes at this time.
  platform::file new_data = platform::file::open(movie.new_data, platform::open_mode::read);
  for (std::int64_t at = 0; at < entry.new_size; at += SEGMENT) {
    // Asked before each frame, so a stop waits for the coding of at most one segment of 4 MiB.
    stop_if_requested();
    std::int64_t size = std::min(SEGMENT, entry.new_size - at);
    std::vector<std::byte> content(static_cast<std::size_t>(size));
    // Reads new_size bytes of the slot in all, whatever old_size is.
    archive.read_exact_at(movie.slot_offset + at, content);
    // For a movie of 10 MiB the segments start at 0, 4 and 8 MiB and hold 4, 4 and 2 MiB. Their 8
    // MiB windows would start at -2, 2 and 5 MiB and are clamped to 0, 2 and 2 MiB, so that each
    // lies inside the new data.
    auto [offset, length] = reference_window(at, size, entry.new_size);
    std::vector<std::byte> reference(static_cast<std::size_t>(length));
    new_data.read_exact_at(offset, reference);
    std::vector<std::byte> coded = coder.code(content, reference, KEPT_CODING);
    out.write(coded);
    frames.push_back({static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(coded.size()),
                      static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)});
  }
}

// The whole file, front to back, and then on the disk.
void write_kept_data(kept_output& out, const std::string& name, platform::file& archive,
                     const patch_summary& patch, const kept_owner& owner,
                     const std::vector<kept_movie>& movies,
                     const std::function<void()>& stop_if_requested) {
  out.write(encode_header(owner));
  frame_coder coder(name);
  std::vector<kept_old_data::entry> entries;
  std::vector<kept_old_data::frame> frames;
  std::uint64_t data_bytes = 0;
  for (const kept_movie& movie : movies) {
    // The movies must come in rising ordinal order and without repeats: check_entry refuses a file
    // whose entries do not. An ordinal outside the patch's table throws here.
    const patch_entry& entry = patch.entries.at(movie.ordinal);
    std::size_t first = frames.size();
    keep_movie(movie, entry, archive, out, coder, frames, stop_if_requested);
    // Only the frames this movie added, from `first` on; the total tells the reader where the
    // tables start.
    for (std::size_t f = first; f < frames.size(); ++f) data_bytes += frames[f].coded_size;
    entries.push_back(
        {static_cast<std::uint32_t>(movie.ordinal), static_cast<std::uint32_t>(entry.index),
         static_cast<std::uint32_t>(entry.old_offset), static_cast<std::uint32_t>(entry.old_size),
         static_cast<std::uint32_t>(entry.new_size),
         static_cast<std::uint32_t>(frames.size() - first), entry.old_digest, entry.new_digest});
  }
  // The tables follow the data because the coded sizes are known only once everything is coded.
  // Entries and frames keep the order of the coded bytes, from which the reader derives
  // first_frame and each offset.
  for (const kept_old_data::entry& entry : entries) out.write(encode_entry(entry));
  for (const kept_old_data::frame& frame : frames) out.write(encode_frame(frame));
  std::array<std::byte, 16> counts{};
  store_le32(&counts[0], static_cast<std::uint32_t>(entries.size()));
  store_le32(&counts[4], static_cast<std::uint32_t>(frames.size()));
  store_le64(&counts[8], data_bytes);
  // Goes through write so that the digest covers the counts; finish adds the other half of the
  // trailer.
  out.write(counts);
  out.finish();
}

// The checks of a kept file's fields, in the order a sound file passes them.
class kept_parser {
 public:
  kept_parser(platform::file& file, std::string name, std::int64_t length,
              const patch_summary& patch)
      : file_(file), name_(std::move(name)), length_(length), patch_(patch) {}

  // Must run before read_tables, which works with the counts read here. The start is looked at
  // first, so that a foreign file is called that without being read whole. The owner comes after
  // the digest, so that a damaged header is reported as damage and not as another patch.
  void check_digest_and_owner(const kept_owner& owner) {
    // At least 48 + 32 = 80 bytes, which also keeps the trailer's offsets below from going
    // negative.
    if (length_ < static_cast<std::int64_t>(HEADER_BYTES + KEPT_TRAILER_BYTES)) {
      refuse("too short for kept old data: " + number(static_cast<std::uint64_t>(length_)) +
             " bytes");
    }
    std::array<std::byte, HEADER_BYTES> header{};
    file_.read_exact_at(0, header);
    if (!std::equal(KEPT_MAGIC.begin(), KEPT_MAGIC.end(), header.begin()) ||
        load_le32(&header[8]) != KEPT_VERSION || load_le32(&header[12]) != 0 ||
        load_le32(&header[44]) != 0) {
      refuse("not old data that arcpatch kept: it does not start as such a file does");
    }
    check_every_byte();
    if (get_digest(&header[16]) != owner.patch) {
      refuse("was kept for another patch than " + patch_.file);
    }
    if (load_le64(&header[32]) != owner.archive_fingerprint ||
        load_le32(&header[40]) != owner.archive_entry_count) {
      refuse("was kept for another archive (its entry count or fingerprint differs)");
    }
  }

  // Reads both tables in one go and appends to the caller's vectors, which must be empty: an entry
  // already there would count as the previous one, and frame numbers would be off.
  void read_tables(std::vector<kept_old_data::entry>& entries,
                   std::vector<kept_old_data::frame>& frames) {
    std::uint64_t tables =
        ENTRY_BYTES * std::uint64_t{entry_count_} + FRAME_BYTES * std::uint64_t{frame_count_};
    // data_bytes_ is held against the length before it enters the sum, so the sum cannot wrap
    // around. One entry with three frames in 1000 coded bytes needs 48 + 1000 + (56 + 48) + 32 =
    // 1184 bytes, and no other length passes. This also bounds the table's allocation by the
    // file's size.
    if (entry_count_ > patch_.entries.size() || frame_count_ > MAX_FRAMES ||
        data_bytes_ > static_cast<std::uint64_t>(length_) ||
        HEADER_BYTES + data_bytes_ + tables + KEPT_TRAILER_BYTES !=
            static_cast<std::uint64_t>(length_)) {
      refuse("its " + number(static_cast<std::uint64_t>(length_)) + " bytes do not add up to " +
             number(entry_count_) + " entries, " + number(frame_count_) + " frames and " +
             number(data_bytes_) + " bytes of coded data");
    }
    auto entries_start = static_cast<std::int64_t>(HEADER_BYTES + data_bytes_);
    std::vector<std::byte> table(static_cast<std::size_t>(tables));
    file_.read_exact_at(entries_start, table);
    std::uint32_t next_frame = 0;
    for (std::uint32_t i = 0; i < entry_count_; ++i) {
      kept_old_data::entry entry = decode_entry(&table[ENTRY_BYTES * i]);
      check_entry(entry, entries.empty() ? nullptr : &entries.back());
      // Written as a subtraction because next_frame + frame_count could overflow 32 bits;
      // next_frame never exceeds frame_count_, so the difference cannot.
      if (entry.frame_count > frame_count_ - next_frame) refuse("its entries need more frames");
      entry.first_frame = next_frame;
      next_frame += entry.frame_count;
      entries.push_back(entry);
    }
    // Frames left over belong to no entry, and frames_of would never reach them.
    if (next_frame != frame_count_) refuse("its frames are not all for its entries");
    std::int64_t offset = HEADER_BYTES;
    const std::byte* frame_table = table.data() + ENTRY_BYTES * entry_count_;
    for (std::uint32_t i = 0; i < frame_count_; ++i) {
      const std::byte* at = frame_table + FRAME_BYTES * i;
      frames.push_back(
          {load_le32(at), load_le32(at + 4), load_le32(at + 8), load_le32(at + 12), offset});
      // The frames lie back to back, so each starts where the one before it ends.
      offset += frames.back().coded_size;
    }
    // Runs after the counts have been checked, so every frame number an entry leads to is inside
    // the vector.
    for (const kept_old_data::entry& entry : entries) check_frames(entry, frames);
    if (offset != entries_start) refuse("its frames do not cover its coded data");
  }

 private:
  [[noreturn]] void refuse(const std::string& problem) const { throw failure(name_, problem); }

  // Reads the whole file but its last 16 bytes, one buffer at a time, and keeps the trailer's
  // counts only once the digest matches.
  void check_every_byte() {
    std::vector<std::byte> buffer(BUFFER_BYTES);
    data_digest::value digest = digest_of_range(file_, 0, length_ - 16, buffer);
    std::array<std::byte, KEPT_TRAILER_BYTES> trailer{};
    file_.read_exact_at(length_ - static_cast<std::int64_t>(KEPT_TRAILER_BYTES), trailer);
    if (digest != get_digest(&trailer[16])) {
      refuse("damaged: its " + number(static_cast<std::uint64_t>(length_)) +
             " bytes do not match the digest it ends with");
    }
    entry_count_ = load_le32(&trailer[0]);
    frame_count_ = load_le32(&trailer[4]);
    data_bytes_ = load_le64(&trailer[8]);
  }

  // The order follows the struct's members; first_frame stays 0 until read_tables sets it.
  static kept_old_data::entry decode_entry(const std::byte* at) {
    return {load_le32(at),      load_le32(at + 4),  load_le32(at + 8),   load_le32(at + 12),
            load_le32(at + 16), load_le32(at + 20), get_digest(at + 24), get_digest(at + 40)};
  }

  // Each entry must be a movie of the patch, as the patch records it, once.
  void check_entry(const kept_old_data::entry& entry, const kept_old_data::entry* previous) const {
    // Strictly rising ordinals rule out both a wrong order and a repeated entry by looking at one
    // neighbour only.
    if (entry.ordinal >= patch_.entries.size() ||
        (previous != nullptr && entry.ordinal <= previous->ordinal)) {
      refuse("its entry " + number(entry.index) + " is not one of the patch's, in its order");
    }
    // Every stored field but the frame count must equal the patch's, so that old bytes are never
    // put back for an entry of other size, place or content.
    const patch_entry& held = patch_.entries[entry.ordinal];
    if (!held.in_place || static_cast<std::int64_t>(entry.index) != held.index ||
        entry.old_offset != held.old_offset || entry.old_size != held.old_size ||
        entry.new_size != held.new_size || entry.old_digest != held.old_digest ||
        entry.new_digest != held.new_digest) {
      refuse("its entry " + number(entry.index) + " is not the patch's movie " +
             std::to_string(held.index));
    }
  }

  void check_frames(const kept_old_data::entry& entry,
                    const std::vector<kept_old_data::frame>& frames) const {
    std::int64_t covered = 0;
    for (std::uint32_t f = entry.first_frame; f < entry.first_frame + entry.frame_count; ++f) {
      const kept_old_data::frame& frame = frames[f];
      std::string name = "entry " + number(entry.index) + ": frame " + number(f);
      // An empty frame is refused because the decoder takes content of at least 1 byte; the upper
      // limits bound what one frame may ask for.
      if (frame.content_size == 0 || frame.content_size > MAX_FRAME_CONTENT ||
          frame.coded_size == 0 || frame.coded_size > MAX_CODED_FRAME) {
        refuse(name + " states " + number(frame.content_size) + " bytes of content in " +
               number(frame.coded_size) + " coded bytes");
      }
      // The sum is taken in 64 bits, since an offset near 4 GiB plus a length would wrap in 32 and
      // seem to fit. A frame without a reference must state offset 0.
      if (frame.reference_length > MAX_REFERENCE ||
          (frame.reference_length == 0 && frame.reference_offset != 0) ||
          std::uint64_t{frame.reference_offset} + frame.reference_length > entry.new_size) {
        refuse(name + " refers to " + number(frame.reference_length) + " bytes at " +
               number(frame.reference_offset) + " of " + number(entry.new_size));
      }
      covered += frame.content_size;
    }
    // With too few or too many bytes the old data would not fill exactly the stretch that was
    // overwritten. A movie with new_size 0 passes with no frames.
    if (covered != entry.new_size) {
      refuse("entry " + number(entry.index) + ": its frames hold " +
             number(static_cast<std::uint64_t>(covered)) + " of the " + number(entry.new_size) +
             " old bytes its new data overwrites");
    }
  }

  platform::file& file_;
  std::string name_;
  std::int64_t length_;
  const patch_summary& patch_;
  // These three come from the trailer and are 0 until check_every_byte has run.
  std::uint32_t entry_count_ = 0;
  std::uint32_t frame_count_ = 0;
  std::uint64_t data_bytes_ = 0;
};

}  // namespace

std::filesystem::path kept_old_data_path(const std::filesystem::path& archive,
                                         const data_digest::value& patch) {
  return companion_path_for(archive, KEPT_SUFFIX + tag_of(patch));
}

// A patch ends with its digest, so its last 16 bytes are enough to name the kept file without
// parsing the patch. It neither checks that the file is a patch nor that kept data exists; a patch
// that cannot be read, or is shorter than a digest, gives no path.
std::optional<std::filesystem::path> kept_old_data_path_of(const std::filesystem::path& archive,
                                                           const std::filesystem::path& patch) {
  try {
    platform::file file = platform::file::open(patch, platform::open_mode::read);
    std::int64_t length = file.info().size;
    data_digest::value digest{};
    if (length < static_cast<std::int64_t>(digest.size())) return std::nullopt;
    file.read_exact_at(length - static_cast<std::int64_t>(digest.size()), digest);
    return kept_old_data_path(archive, digest);
  } catch (const failure&) {
    return std::nullopt;
  }
}

// Removes the name only while it still stands for the file this copy created, so a file put there
// since stays. Errors are swallowed, since it also runs while another failure is on its way.
void kept_copy::discard() const noexcept {
  try {
    platform::remove_if_same_file(path_, identity_);
  } catch (...) {
  }
}

kept_copy keep_old_data(const std::filesystem::path& archive_path, platform::file& archive,
                        std::uint32_t permissions, const patch_summary& patch,
                        const kept_owner& owner, const std::vector<kept_movie>& movies,
                        const std::function<void()>& stop_if_requested) {
  std::filesystem::path path = kept_old_data_path(archive_path, owner.patch);
  // One that an earlier apply of this patch left is of no use: the movies hold their old data
  // again, or this apply would not overwrite them.
  if (std::optional<platform::file_identity> left = platform::identity_at(path)) {
    platform::remove_if_same_file(path, *left);
  }
  bool created = false;
  std::optional<platform::file> file = platform::file::open_companion(
      path, platform::companion_access::create, permissions, created);
  // Another file took the name after the removal above; it is left alone and the apply stops.
  if (!created) throw failure(platform::display_name(path), "was there already");
  // Takes the identity now, because the file is moved into the output next.
  kept_copy copy(path, file->info().identity);
  try {
    // Lives inside the try block so that the file is closed before the handler removes it; Windows
    // would not remove it while open.
    kept_output out(std::move(*file));
    write_kept_data(out, platform::display_name(path), archive, patch, owner, movies,
                    stop_if_requested);
    std::filesystem::path folder = path.parent_path();
    // Syncing the file does not make its name last; the folder must be synced before the caller
    // may overwrite the old data. A path without a folder has an empty parent, which stands for
    // the current one.
    platform::sync_directory(folder.empty() ? "." : folder);
  } catch (...) {
    // Half written, stopped or not surely on the disk: the apply goes no further.
    copy.discard();
    throw;
  }
  return copy;
}

// The decoder can be neither copied nor moved, so it is held by pointer to let this object move.
kept_old_data::kept_old_data(platform::file file, std::filesystem::path path)
    : file_(std::move(file)), path_(std::move(path)), decoder_(std::make_unique<frame_decoder>()) {}

// Defined here, where entry and frame are complete types: destroying or moving the vectors of them
// needs that.
kept_old_data::~kept_old_data() = default;
kept_old_data::kept_old_data(kept_old_data&&) noexcept = default;
kept_old_data& kept_old_data::operator=(kept_old_data&&) noexcept = default;

// Gives nothing when there is no such file, but throws when there is one that fails a check, so a
// caller can tell absence from damage.
std::optional<kept_old_data> kept_old_data::open(const std::filesystem::path& archive_path,
                                                 const patch_summary& patch,
                                                 const kept_owner& owner) {
  std::filesystem::path path = kept_old_data_path(archive_path, owner.patch);
  bool created = false;
  std::optional<platform::file> file =
      platform::file::open_companion(path, platform::companion_access::read, 0, created);
  if (!file) return std::nullopt;
  platform::file_info info = file->info();
  std::string name = platform::display_name(path);
  if (!info.regular) throw failure(name, "is not a regular file");
  kept_old_data kept(std::move(*file), path);
  // The parser refers to kept.file_, so it is made after the file has moved there and is used up
  // before `kept` moves on.
  kept_parser parser(kept.file_, name, info.size, patch);
  parser.check_digest_and_owner(owner);
  parser.read_tables(kept.entries_, kept.frames_);
  return std::optional<kept_old_data>(std::move(kept));
}

bool kept_old_data::holds(std::size_t ordinal) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const entry& held) { return held.ordinal == ordinal; });
}

std::vector<overwritten_frame> kept_old_data::frames_of(std::size_t ordinal) const {
  auto held = std::find_if(entries_.begin(), entries_.end(),
                           [&](const entry& e) { return e.ordinal == ordinal; });
  // Callers ask holds first; an entry that is not held is a failure, not an empty list.
  if (held == entries_.end()) throw failure(platform::display_name(path_), "holds no such entry");
  std::vector<overwritten_frame> frames;
  for (std::uint32_t f = held->first_frame; f < held->first_frame + held->frame_count; ++f) {
    const frame& record = frames_[f];
    // The frame number counts through the whole file, as in the messages of check_frames, so both
    // name the same frame alike.
    frames.push_back({{record.offset, record.coded_size, record.content_size, MAX_WINDOW_LOG,
                       "entry " + std::to_string(held->index) + ": frame " + std::to_string(f)},
                      record.reference_offset,
                      record.reference_length});
  }
  return frames;
}

// `new_data` must go on giving the new bytes until the last frame is done, so the sink must not
// write over them: the segment at 4 MiB of a 10 MiB movie refers back to 2 MiB, behind what has
// been decoded by then.
void kept_old_data::decode_overwritten_bytes(std::size_t ordinal, const reference_reader& new_data,
                                             const data_sink& sink) {
  std::vector<std::byte> reference;
  std::vector<std::byte> buffer(BUFFER_BYTES);
  for (const overwritten_frame& frame : frames_of(ordinal)) {
    // Resized only between frames, as the decoder reads from it until finish. With length 0 the
    // span is empty and the frame decodes on its own.
    reference.resize(static_cast<std::size_t>(frame.reference_length));
    if (frame.reference_length > 0) new_data(frame.reference_offset, reference);
    decoder_->start(file_, frame.coded, reference);
    for (std::int64_t left = frame.coded.content_size; left > 0;) {
      // A frame of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB. They share one buffer, so the
      // sink must be done with a piece when it returns.
      std::span<std::byte> piece = std::span(buffer).first(static_cast<std::size_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()))));
      decoder_->read(piece);
      sink(piece);
      left -= static_cast<std::int64_t>(piece.size());
    }
    // Refuses a frame that goes on past its stated content; by then the sink has already been
    // given that content.
    decoder_->finish();
  }
}

// The frames are looked up at once, so an entry that is not held fails here and not at the first
// read.
std::unique_ptr<replacement_stream> kept_old_data::stream_overwritten_bytes(
    std::size_t ordinal, reference_reader new_data) {
  return std::make_unique<overwritten_bytes_stream>(file_, frames_of(ordinal), std::move(new_data));
}

// The last call on this object, as it gives up the file that decoding reads. Errors are swallowed,
// so the kept file may still be there afterwards.
void kept_old_data::remove() noexcept {
  try {
    // Must be taken while the file is still open; it guards against deleting another file that has
    // taken the name.
    platform::file_identity identity = file_.info().identity;
    // Closed first: Windows takes no name away from a file that is open.
    { platform::file closing = std::move(file_); }
    platform::remove_if_same_file(path_, identity);
    std::filesystem::path folder = path_.parent_path();
    platform::sync_directory(folder.empty() ? "." : folder);
  } catch (...) {
  }
}

}  // namespace arcpatch::patch_file
