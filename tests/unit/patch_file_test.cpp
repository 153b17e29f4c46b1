/*
 * Tests the making and reading of patch files end to end, with archives and edits built in memory.
 * A temporary workspace holds the archive and the replacement files, make_patch writes a patch
 * beside them, and the result is checked twice: by a model that parses the bytes on its own, and
 * by patch_reader, whose decoded data must equal the replacement files. The refusal tests start
 * from a valid state or a small hand-built patch, change it, and expect a failure that names the
 * right file and reason. Two numberings run through the tests: an entry's index in the archive,
 * and its ordinal in the patch's table, which skips entries left out. The lambdas from `from` and
 * `into` hold references, so the buffers behind them must outlive the calls.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/failure.hpp"
#include "patch_file/kept_old_data.hpp"
#include "patch_file/new_data_stream.hpp"
#include "patch_file/patch_maker.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/replacement_reader.hpp"
#include "support/archive_model.hpp"
#include "support/patch_file_model.hpp"
#include "support/patch_seeds.hpp"
#include "support/recording_observers.hpp"
#include "support/workspace.hpp"
#include "unit/failing_allocation.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;
namespace fs = std::filesystem;

constexpr std::int32_t LARGE = 1536 * 1024;  // more than one solid member can hold

// Six entries: small ones, one of 1.5 MiB and a movie slot of 5,000 bytes.
bytes six_entries() {
  // The movie slot starts right behind entry 2: 1024 + 1572864 = 1573888. The later offsets are
  // counted from it, so a change to LARGE moves them all together. Entry 5 ends at movie_slot +
  // 7376, inside the total length of movie_slot + 7424.
  constexpr std::int32_t movie_slot = 1024 + LARGE;
  return make_archive({{64, 128, 0},
                       {300, 256, 1},
                       {LARGE, 1024, 2},
                       {5000, movie_slot, 3},
                       {100, movie_slot + 5120, 4},
                       {2000, movie_slot + 5376, 5}},
                      movie_slot + 7424);
}

// Takes the data by value, so the caller's copy stays as it was. `over` must fit: at + over.size()
// may not pass data.size(), since the copy overwrites and never grows the vector.
bytes edited(bytes data, std::size_t at, const bytes& over) {
  std::copy(over.begin(), over.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  return data;
}

// Entry 0 unchanged, 1 rewritten, 2 edited in the middle, 3 a shorter movie, 4 emptied, 5 with
// a few bytes changed.
std::map<std::int32_t, bytes> edits_of(const bytes& archive) {
  // The sizes matter as much as the contents: entry 1 grows from 300 to 400 bytes, entry 3 shrinks
  // from 5000 to 4000 so that it fits its slot, and entry 4 becomes an empty file. Entry 0 equals
  // its old data and must be left out, so the patch's ordinals run one behind the archive's
  // indexes: ordinal 2 is entry 3.
  return {{0, entry_data(archive, 0)},
          {1, pattern(400, 11)},
          {2, edited(entry_data(archive, 2), 700000, pattern(100, 12))},
          {3, movie(4000, 3, 10)},
          {4, {}},
          {5, edited(entry_data(archive, 5), 1500, text_bytes("changed"))}};
}

// Turns the maker's callbacks into short strings in one list, so a test can compare their whole
// order in a single check. Tests may also hook `react` to act at the moment an event is recorded.
class recording_maker : public patch_file::make_observer, public event_record {
 public:
  // What making_started said.
  std::size_t replacements_found = 0;

  void archive_opened(const archive_files&) override {}
  // Kept as a number rather than an event. It counts every replacement file found, including those
  // later left out, so it may exceed the number of entries written.
  void making_started(std::size_t replacements) override { replacements_found = replacements; }
  void left_out(const replacement& source) override {
    record("left out " + std::to_string(source.index));
  }
  void added(const replacement& source, bool in_place) override {
    record("added " + std::to_string(source.index) + (in_place ? " in place" : ""));
  }
  void before_commit(const patch_file::made_patch& patch) override {
    record("writing " + std::to_string(patch.entries) + " entries");
  }
};

// The making of a patch, named `name` beside the archive, from the workspace's edits.
patch_file::make_settings settings_of(const workspace& space,
                                      const std::string& name = "game.arcpatch") {
  // The options not set here, such as force, revertible, with_manifest and releases, keep their
  // defaults, and tests change them on the returned value. The description has a letter outside
  // ASCII, so each patch made this way also carries multi-byte UTF-8 through writing and reading.
  patch_file::make_settings chosen;
  chosen.archive = space.archive;
  chosen.replacement_directory = space.edits;
  chosen.patch = space.dir / name;
  chosen.description = "Übersetzung, Teil eins";
  chosen.made_by = "0.1.0";
  return chosen;
}

// The name must be new in the workspace: force is not set, and making a patch over an existing
// file is refused.
bytes make(const workspace& space, const std::string& name = "game.arcpatch") {
  recording_maker observer;
  patch_file::make_patch(settings_of(space, name), observer);
  return read_file(space.dir / name);
}

// Serves the old or new data that frames are coded against. Offsets are relative to `start`, so an
// entry's reader is given the entry's offset in the archive: with start 256, offset 10 reads from
// byte 266. Only a reference to `data` is held, so a temporary must not be passed in.
patch_file::reference_reader from(const bytes& data, std::int64_t start = 0) {
  return [&data, start](std::int64_t offset, std::span<std::byte> into) {
    // ASSERT_LE returns from the lambda when it fails, so the copy below does not run past the end
    // of the data. It needs a function that returns nothing, which this lambda is.
    ASSERT_LE(static_cast<std::size_t>(start + offset) + into.size(), data.size());
    std::copy_n(data.begin() + start + offset, into.size(), into.begin());
  };
}

// Appends each piece to `out` and never clears it, so a caller that wants only one result starts
// with an empty vector.
patch_file::data_sink into(bytes& out) {
  return [&out](std::span<const std::byte> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  };
}

// Each entry's coded bytes as the listing gives them: those of its own frames, and for a solid
// entry its share of its solid frame by size, rounded down. The solid entries are dealt out to the
// solid frames in table order, each frame taking as many as it counts.
std::vector<std::int64_t> coded_sizes_of(const model_patch& patch) {
  // A frame's `subject` has two meanings: the ordinal of its entry for a frame of its own, and the
  // number of member entries for a solid frame, which is kind 1. Frames of overwritten data, kind
  // 3, count towards their entry too.
  std::vector<std::int64_t> sizes(patch.entries.size());
  std::size_t next_solid = 0;
  for (const model_frame& frame : patch.frames) {
    if (frame.kind != 1) {
      sizes[frame.subject] += static_cast<std::int64_t>(frame.coded.size());
      continue;
    }
    // Flag 2 marks a solid entry, and the skip loop passes over the others. It relies on a
    // well-formed patch, in which the frames together count no more members than there are solid
    // entries.
    for (std::uint32_t member = 0; member < frame.subject; ++member) {
      while ((patch.entries[next_solid].flags & 2) == 0) ++next_solid;
      // Multiplies before dividing, in 64 bits, so that only the final share is rounded: a member
      // of 400 bytes in a frame of 1000, coded to 205 bytes, gets 205 * 400 / 1000 = 82. Dividing
      // first would give 0.
      sizes[next_solid] += static_cast<std::int64_t>(frame.coded.size()) *
                           patch.entries[next_solid].new_size / frame.content_size;
      ++next_solid;
    }
  }
  return sizes;
}

patch_file::patch_reader open_patch(const fs::path& path) {
  return patch_file::patch_reader(platform::file::open(path, platform::open_mode::read));
}

// `replacements` is looked up with at(), so an entry in the patch that has no replacement file
// throws and fails the test. The reader gets each entry's own old data as reference, starting at
// its offset in the archive.
void decode_all_new_data(patch_file::patch_reader& patch, const bytes& archive,
                         const std::map<std::int32_t, bytes>& replacements) {
  for (std::size_t i = 0; i < patch.summary().entries.size(); ++i) {
    const patch_file::patch_entry& entry = patch.summary().entries[i];
    bytes decoded;
    patch.decode_new_data(i, from(archive, record_at(archive, entry.index).offset), into(decoded));
    EXPECT_TRUE(decoded == replacements.at(entry.index)) << "entry " << entry.index;
  }
}

TEST(PatchFile, HoldsEveryChangedEntryWithItsDigestsAndDecodesToTheFiles) {
  bytes archive = six_entries();
  std::map<std::int32_t, bytes> replacements = edits_of(archive);
  workspace space(archive, replacements);
  recording_maker observer;
  patch_file::make_settings settings = settings_of(space);
  settings.revertible = true;
  patch_file::make_patch(settings, observer);
  // The order is part of the check: entries are reported by rising index, the unchanged one
  // included, and the commit comes last. Only the movie is said to go in place.
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"left out 0", "added 1", "added 2", "added 3 in place",
                                      "added 4", "added 5", "writing 5 entries"}));
  // All six files are counted here, though entry 0 is unchanged and only five entries reach the
  // patch.
  EXPECT_EQ(observer.replacements_found, replacements.size());
  EXPECT_TRUE(read_file(space.archive) == archive) << "the archive changed";
  // The exact set of names also shows that no temporary file stays behind after a successful
  // making.
  EXPECT_EQ(space.files(), (std::set<std::string>{"edits", "game.arc", "game.arcpatch"}));

  // What the file says, read apart from the tool's reader.
  model_patch model = read_patch(read_file(space.dir / "game.arcpatch"));
  EXPECT_EQ(model.archive_name, "game.arc");
  EXPECT_EQ(model.archive_entry_count, 6u);
  EXPECT_EQ(model.fingerprint, archive_fingerprint(archive));
  EXPECT_EQ(model.description, "Übersetzung, Teil eins");
  EXPECT_EQ(model.made_by, "0.1.0");
  EXPECT_EQ(model.flags, 0u);
  ASSERT_EQ(model.entries.size(), 5u);
  for (std::size_t i = 0; i < model.entries.size(); ++i) {
    const model_entry& entry = model.entries[i];
    auto index = static_cast<std::int32_t>(entry.index);
    SCOPED_TRACE("entry " + std::to_string(index));
    // Entry 0 was left out, so ordinal 0 holds entry 1, and each later ordinal lies one below its
    // index.
    EXPECT_EQ(index, static_cast<std::int32_t>(i + 1));
    // Bit 0 of an entry's flags says that it goes in place, which is true of the movie alone. The
    // other bits are masked off, as small entries may carry the solid bit.
    EXPECT_EQ(entry.flags & 1, index == 3 ? 1u : 0u);
    EXPECT_EQ(entry.old_size, static_cast<std::uint32_t>(record_at(archive, index).size));
    EXPECT_EQ(entry.old_offset, static_cast<std::uint32_t>(record_at(archive, index).offset));
    EXPECT_EQ(entry.new_size, replacements[index].size());
    EXPECT_TRUE(entry.old_digest == xxh128(entry_data(archive, index)));
    EXPECT_TRUE(entry.new_digest == xxh128(replacements[index]));
  }

  patch_file::patch_reader patch = open_patch(space.dir / "game.arcpatch");
  const patch_file::patch_summary& summary = patch.summary();
  EXPECT_EQ(summary.length,
            static_cast<std::int64_t>(read_file(space.dir / "game.arcpatch").size()));
  // Works out the listed sizes from the model's frames, so the reader's figures are compared with
  // numbers it had no part in.
  std::vector<std::int64_t> coded_sizes = coded_sizes_of(model);
  for (std::size_t i = 0; i < summary.entries.size(); ++i) {
    EXPECT_EQ(summary.entries[i].coded_size, coded_sizes[i])
        << "entry " << summary.entries[i].index;
  }
  std::int64_t coded = 0;
  for (std::size_t i = 0; i < summary.entries.size(); ++i) {
    const patch_file::patch_entry& entry = summary.entries[i];
    SCOPED_TRACE("entry " + std::to_string(entry.index));
    bytes decoded;
    patch.decode_new_data(i, from(archive, record_at(archive, entry.index).offset), into(decoded));
    EXPECT_TRUE(decoded == replacements[entry.index]);
    coded += entry.coded_size;
  }
  // The file also holds its header, tables and digest, so the entries' coded bytes must add up to
  // less than its length.
  EXPECT_LT(coded, summary.length);
  // A large entry edited in one place codes to far less than its size.
  EXPECT_LT(summary.entries[1].coded_size, 2000);

  bytes overwritten;
  std::int64_t slot = record_at(archive, 3).offset;
  // Goes the other way round: the frames of overwritten data are coded against the new data, so
  // the new movie is passed as a reference beside the archive's slot. Ordinal 2 is entry 3.
  patch.decode_overwritten_data(2, from(replacements[3]), from(archive, slot), into(overwritten));
  bytes old_movie = entry_data(archive, 3);
  // The new movie of 4000 bytes overwrites only the first 4000 of the slot's 5000, so those are
  // all the old bytes the patch has to give back.
  EXPECT_TRUE(overwritten == bytes(old_movie.begin(), old_movie.begin() + 4000));
}

// By default a movie's overwritten old data stays out of the patch, and the header says so;
// with revertible it is there, and the header is that of a patch the older release reads. A patch
// without a movie carries all a revert needs either way.
TEST(PatchFile, LeavesTheOverwrittenDataOutUnlessRevertible) {
  // `flags` is the header's expected value, where bit 0 says that overwritten data was left out,
  // and `overwritten_frames` tells whether frames of kind 3 are expected. `edits` is a plain
  // function pointer, which edits_of and a lambda without captures both fit.
  struct flag_case {
    const char* what;
    std::map<std::int32_t, bytes> (*edits)(const bytes& archive);
    bool revertible;
    std::uint32_t flags;
    bool overwritten_frames;
  };
  const flag_case cases[] = {
      {"a movie, by default", edits_of, false, 1, false},
      {"a movie, revertible", edits_of, true, 0, true},
      {"no movie, by default",
       [](const bytes&) {
         return std::map<std::int32_t, bytes>{{1, pattern(400, 11)}};
       },
       false, 0, false},
  };
  bytes archive = six_entries();
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.what);
    workspace space(archive, c.edits(archive));
    patch_file::make_settings settings = settings_of(space);
    settings.revertible = c.revertible;
    recording_maker observer;
    patch_file::make_patch(settings, observer);
    model_patch model = read_patch(read_file(space.dir / "game.arcpatch"));
    EXPECT_EQ(model.flags, c.flags);
    EXPECT_EQ(std::ranges::any_of(model.frames, [](const model_frame& f) { return f.kind == 3; }),
              c.overwritten_frames);
    patch_file::patch_reader patch = open_patch(space.dir / "game.arcpatch");
    EXPECT_EQ(patch.summary().header.carries_overwritten_data(), c.flags == 0);
    // New data must decode whether or not the overwritten data is in the patch; leaving that out
    // affects only a revert.
    decode_all_new_data(patch, archive, c.edits(archive));
  }
}

// Nothing in the file depends on the time or the machine: zstd gives the same frames for the
// same data, level and parameters, and the workers' results are written in a fixed order.
TEST(PatchFile, TheSameEditsGiveTheSameBytes) {
  bytes archive = six_entries();
  workspace space(archive, edits_of(archive));
  // The two patches have different names in the same workspace, so equal bytes also show that a
  // patch does not hold its own file name.
  EXPECT_TRUE(make(space, "first.arcpatch") == make(space, "second.arcpatch"));
}

// Any order of entries decodes, and the solid stream of the table's order decodes once.
TEST(PatchFile, DecodesEntriesInAnyOrder) {
  bytes archive = six_entries();
  std::map<std::int32_t, bytes> replacements;
  // The sizes run from 300 to 350 bytes, and the pattern seeds differ, so data handed out for the
  // wrong entry cannot match. All six entries change, so here ordinal and index are the same.
  for (std::int32_t i = 0; i < 6; ++i)
    replacements[i] =
        pattern(300 + 10 * static_cast<std::size_t>(i), 40 + static_cast<unsigned>(i));
  workspace space(archive, replacements);
  make(space);
  patch_file::patch_reader patch = open_patch(space.dir / "game.arcpatch");
  // Starts at the last entry, jumps back and forth, and asks for entry 5 a second time, so
  // decoding must not depend on having just decoded the entry before.
  for (std::size_t i : {5u, 0u, 3u, 1u, 2u, 4u, 5u}) {
    const patch_file::patch_entry& entry = patch.summary().entries[i];
    bytes decoded;
    patch.decode_new_data(i, from(archive, record_at(archive, entry.index).offset), into(decoded));
    EXPECT_TRUE(decoded == replacements[entry.index]) << "entry " << entry.index;
  }
}

// All of a stream, read through pieces of `piece` bytes.
bytes read_stream(replacement_stream& stream, std::size_t piece) {
  // A read may return fewer bytes than asked for, so only the first `got` bytes of the buffer are
  // kept; 0 means the end. `piece` must be above 0, or the loop could not tell an empty buffer
  // from the end.
  bytes out;
  bytes buffer(piece);
  for (std::size_t got; (got = stream.read(buffer)) > 0;) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

// What a dry run's patch run reads in place of staged files: each entry's new data, solid,
// coded against its old data or on its own, front to back in pieces that cross the frames'
// ends, and by offset through a replacement reader, which starts the stream again to go back.
// Two streams read side by side keep apart.
TEST(PatchFile, StreamsEachEntrysNewDataAsAStagedFileWouldHoldIt) {
  bytes archive = six_entries();
  std::map<std::int32_t, bytes> replacements = edits_of(archive);
  workspace space(archive, replacements);
  make(space);
  patch_file::patch_reader patch = open_patch(space.dir / "game.arcpatch");
  const std::vector<patch_file::patch_entry>& entries = patch.summary().entries;
  // Takes an ordinal, not an index. The stream's reference reader refers to `archive`, so the
  // streams must not outlive this test's locals.
  auto stream_of = [&](std::size_t ordinal) {
    return std::make_unique<patch_file::new_data_stream>(
        patch, ordinal, from(archive, record_at(archive, entries[ordinal].index).offset));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(entries[i].index));
    // An odd size such as 4099 divides no power of two, so the reads do not line up with round
    // frame or buffer sizes.
    EXPECT_TRUE(read_stream(*stream_of(i), 4099) == replacements[entries[i].index]);
  }

  auto large = stream_of(1);
  auto last = stream_of(4);
  bytes large_read, last_read;
  bytes buffer(1000);
  // Goes on until both streams give nothing in the same round. Entry 5 has 2000 bytes and ends
  // long before the 1572864 of entry 2, so a finished stream must keep returning 0 when it is read
  // again. Both share one buffer, so each result is copied out before the next read.
  for (bool more = true; more;) {
    std::size_t got_large = large->read(buffer);
    large_read.insert(large_read.end(), buffer.begin(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(got_large));
    std::size_t got_last = last->read(buffer);
    last_read.insert(last_read.end(), buffer.begin(),
                     buffer.begin() + static_cast<std::ptrdiff_t>(got_last));
    more = got_large > 0 || got_last > 0;
  }
  EXPECT_TRUE(large_read == replacements[2]);
  EXPECT_TRUE(last_read == replacements[5]);

  auto data = std::make_shared<streamed_data>();
  data->size = entries[1].new_size;
  // Each call opens a fresh stream from the start, which is how the reader can go back. The lambda
  // refers to this test's locals, which outlive the reader.
  data->open = [&] { return std::unique_ptr<replacement_stream>(stream_of(1)); };
  replacement_reader reader({2, "game.arcpatch:00002.raw", {}, data});
  EXPECT_EQ(reader.size(), static_cast<std::int64_t>(replacements[2].size()));
  // 700000 lands on the edited bytes, 5 lies behind it and forces a restart, 700040 starts inside
  // the edit of 100 bytes, and 1200000 skips forward over unchanged data.
  for (std::int64_t at : {700000, 5, 700000 + 40, 1200000}) {
    bytes got(300);
    reader.read_at(at, got);
    EXPECT_TRUE(got == bytes(replacements[2].begin() + at, replacements[2].begin() + at + 300))
        << "at " << at;
  }
}

// The digest is checked as the stream reaches its end, however the data was read.
TEST(PatchFile, AStreamRefusesNewDataThatDoesNotMatchItsDigest) {
  bytes archive = six_entries();
  workspace space(archive, edits_of(archive));
  model_patch model = read_patch(make(space));
  // Flips one bit of the digest of ordinal 1, which is entry 2. write_patch then gives the file a
  // digest that fits its changed contents, so opening succeeds and only the check of the decoded
  // data can refuse it.
  model.entries[1].new_digest[0] ^= std::byte{1};
  write_file(space.dir / "wrong.arcpatch", write_patch(model));
  patch_file::patch_reader patch = open_patch(space.dir / "wrong.arcpatch");
  patch_file::new_data_stream stream(patch, 1, from(archive, record_at(archive, 2).offset));
  try {
    read_stream(stream, 65536);
    ADD_FAILURE() << "the stream ended without a refusal";
  } catch (const failure& refused) {
    EXPECT_EQ(std::string(refused.what()),
              "entry 2: its " + std::to_string(model.entries[1].new_size) +
                  " bytes of decoded new data do not match their digest");
  }
}

// What a dry run of a revert gives its run in place of staged files: a movie's overwritten bytes,
// decoded against its new data as they are read, from a patch made with revertible and from the
// file an apply keeps. The movie spans three frames of either; two streams read side by side,
// in pieces that cross the frames' ends, keep apart, and each gives what the decoding into a
// file gives.
TEST(PatchFile, StreamsAMoviesOverwrittenBytesFromThePatchAndFromTheKeptFile) {
  constexpr std::int32_t slot = 9 * 1024 * 1024 + 500;
  bytes archive = make_archive({{64, 128, 0}, {slot, 1024, 1}}, 1024 + slot + 256);
  // The new movie is 100 bytes shorter than the slot, so the slot's last 100 old bytes are never
  // overwritten and belong in neither result.
  bytes new_movie = movie(slot - 100, 3, 10);
  workspace space(archive, {{1, new_movie}});
  make(space, "plain.arcpatch");
  patch_file::make_settings revertible = settings_of(space, "revertible.arcpatch");
  revertible.revertible = true;
  recording_maker observer;
  patch_file::make_patch(revertible, observer);
  patch_file::patch_reader carrying = open_patch(space.dir / "revertible.arcpatch");
  patch_file::patch_reader plain = open_patch(space.dir / "plain.arcpatch");
  ASSERT_TRUE(carrying.summary().header.carries_overwritten_data());
  ASSERT_FALSE(plain.summary().header.carries_overwritten_data());

  patch_file::kept_owner owner{plain.summary().file_digest, archive_fingerprint(archive), 2};
  platform::file held = platform::file::open(space.archive, platform::open_mode::read);
  // Keeps the bytes that the movie at offset 1024 is about to overwrite, so it has to read the
  // archive while that still holds the old data. It goes with the plain patch, the one that does
  // not carry those bytes itself.
  patch_file::keep_old_data(space.archive, held, 0600, plain.summary(), owner,
                            {{0, 1024, space.edits / raw_name(1)}}, [] {});
  std::optional<patch_file::kept_old_data> kept =
      patch_file::kept_old_data::open(space.archive, plain.summary(), owner);
  ASSERT_TRUE(kept.has_value());
  model_patch model = read_patch(read_file(space.dir / "revertible.arcpatch"));
  EXPECT_EQ(std::count_if(model.frames.begin(), model.frames.end(),
                          [](const model_frame& frame) { return frame.kind == 3; }),
            3);
  // The kept file's trailer counts its frames after its entries.
  bytes kept_file = read_file(patch_file::kept_old_data_path(space.archive, owner.patch));
  // Looks at one byte, counted from the end of the file, which is enough for a count as small as
  // 3.
  EXPECT_EQ(std::to_integer<int>(kept_file[kept_file.size() - 28]), 3);

  // The expected bytes come straight from the untouched archive: from the slot's start at 1024, as
  // many as the new movie is long.
  const bytes overwritten(archive.begin() + 1024,
                          archive.begin() + 1024 + static_cast<std::ptrdiff_t>(new_movie.size()));
  bytes from_patch, from_kept;
  carrying.decode_overwritten_bytes(0, from(new_movie), into(from_patch));
  kept->decode_overwritten_bytes(0, from(new_movie), into(from_kept));
  EXPECT_TRUE(from_patch == overwritten);
  EXPECT_TRUE(from_kept == overwritten);

  std::unique_ptr<replacement_stream> streams[] = {
      carrying.stream_overwritten_bytes(0, from(new_movie)),
      kept->stream_overwritten_bytes(0, from(new_movie))};
  bytes read[2];
  bytes buffer(4099);
  // Reads both streams in turn through one buffer and stops only after a round in which neither
  // gave anything, so state shared between the two would show up as mixed or missing data.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t s = 0; s < 2; ++s) {
      std::size_t got = streams[s]->read(buffer);
      read[s].insert(read[s].end(), buffer.begin(),
                     buffer.begin() + static_cast<std::ptrdiff_t>(got));
      more = more || got > 0;
    }
  }
  EXPECT_TRUE(read[0] == overwritten) << read[0].size() << " bytes from the patch";
  EXPECT_TRUE(read[1] == overwritten) << read[1].size() << " bytes from the kept file";
}

// One way to make the maker refuse: `prepare` changes the workspace, `adjust` the settings.
// `prepare` is called without a test and must be set, if only to an empty lambda; `adjust` may
// stay null.
struct refusal_case {
  const char* what;
  std::function<void(workspace&)> prepare;
  fs::path file;  // that the failure names, within the workspace
  std::string message;
  std::function<void(patch_file::make_settings&)> adjust = nullptr;
};

// A refused making leaves nothing: no patch, no temporary file, the archive as it was.
TEST(PatchFile, RefusedMakingWritesNothing) {
  const refusal_case cases[] = {
      {"an existing patch file without force",
       [](workspace& w) { write_file(w.dir / "game.arcpatch", text_bytes("mine")); },
       "game.arcpatch", "exists already (--force replaces it)"},
      {"a directory under the patch's name",
       [](workspace& w) { fs::create_directory(w.dir / "game.arcpatch"); }, "game.arcpatch",
       "is a directory, which is never replaced"},
      {"the archive under the patch's name, with force",
       [](workspace& w) { fs::create_hard_link(w.archive, w.dir / "game.arcpatch"); },
       "game.arcpatch", "is the archive itself",
       [](patch_file::make_settings& s) { s.force = true; }},
      {"a movie longer than its entry",
       [](workspace& w) { write_file(w.edits / raw_name(1), movie(301, 4)); },
       fs::path("edits") / raw_name(1),
       "movie data of 301 bytes is longer than the 300 bytes of entry 1"},
      {"a record outside the data area",
       [](workspace& w) {
         // Offset 60 lies inside the table at the front of the archive, whose data area starts at
         // 100, so the record is refused before its data is used.
         bytes changed = w.original;
         set_record(changed, 1, {300, 60, 1});
         write_file(w.archive, changed);
       },
       "game.arc", "entry 1's offset 60 lies before the data area, which starts at 100"},
      {"nothing that differs",
       [](workspace& w) {
         // The edits are replaced by a single file that equals entry 5. Entries that do not differ
         // are left out, so nothing remains to put in a patch.
         fs::remove_all(w.edits);
         fs::create_directory(w.edits);
         write_file(w.edits / raw_name(5), entry_data(w.original, 5));
       },
       "game.arc", "no replacement file differs from its entry"},
      {"a description with a control character", [](workspace&) {}, "game.arcpatch",
       "the description must be printable UTF-8",
       [](patch_file::make_settings& s) { s.description = "line\x1b[2J"; }},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes archive = six_entries();
    workspace space(archive, edits_of(archive));
    c.prepare(space);
    // Taken after `prepare`, since some cases change the archive or add files themselves; what
    // must stay the same is the state the maker found.
    bytes archive_before = read_file(space.archive);
    std::set<std::string> before = space.files();
    patch_file::make_settings settings = settings_of(space);
    if (c.adjust) c.adjust(settings);
    recording_maker observer;
    try {
      patch_file::make_patch(settings, observer);
      ADD_FAILURE() << "not refused";
    } catch (const failure& error) {
      // The failure has to name the file at fault, which may be the patch, the archive or one
      // replacement file, and not always the patch being made.
      EXPECT_EQ(error.file(), (space.dir.path() / c.file).string());
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(space.files(), before);
    EXPECT_TRUE(read_file(space.archive) == archive_before);
  }
}

// The scan reads each file once for its digest and the coding reads it again: an edit in between
// would give a patch that never decodes.
TEST(PatchFile, AReplacementEditedWhileThePatchIsMadeRefusesIt) {
  bytes archive = six_entries();
  workspace space(archive, edits_of(archive));
  std::set<std::string> before = space.files();
  recording_maker observer;
  observer.react = [&](const std::string& event) {
    // The new contents have the same 400 bytes of length as those scanned, so the size gives
    // nothing away and only the contents can show the change.
    if (event == "added 1") write_file(space.edits / raw_name(1), pattern(400, 99));
  };
  try {
    patch_file::make_patch(settings_of(space), observer);
    ADD_FAILURE() << "not refused";
  } catch (const failure& error) {
    EXPECT_EQ(error.file(), (space.edits / raw_name(1)).string());
    EXPECT_STREQ(error.what(), "changed while the patch was being made");
  }
  // By the time of the refusal entry 1 has been added, so this also checks that a making stopped
  // halfway cleans up after itself.
  EXPECT_EQ(space.files(), before);
}

// One entry, 5,000 bytes of new data for entry 1 of six_entries, in one frame without a
// reference; each hostile case changes one thing.
struct hand_made {
  // The order of the members matters: they are initialised from top to bottom, and old_data is
  // taken from archive.
  bytes archive = six_entries();
  bytes old_data = entry_data(archive, 1);
  bytes new_data = pattern(5000, 21);
  model_patch patch;

  hand_made() {
    patch.archive_entry_count = 6;
    patch.fingerprint = archive_fingerprint(archive);
    patch.archive_name = "game.arc";
    patch.made_by = "0.1.0";
    // The fields are index, flags, old size, new size and the two digests. Flags of 0 make it
    // neither in place nor solid.
    patch.entries = {{1, 0, 300, 5000, xxh128(old_data), xxh128(new_data)}};
    // Kind 2 is a frame of one entry's own new data, here for ordinal 0. Both reference fields are
    // 0, so it decodes without any old data.
    patch.frames = {{2, 0, 5000, 0, 0, coded(new_data)}};
  }

  // A zstd frame of `data` with a window of 1 KiB, which needs a window descriptor.
  static bytes coded(const bytes& data, bool content_size = true) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 10);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size()));
    ZSTD_freeCCtx(context);
    return out;
  }
};

// Decodes whatever the patch holds and drops the result, so that faults which show only while
// decoding come out as well.
void decode_all(patch_file::patch_reader& patch, const bytes& archive) {
  for (std::size_t i = 0; i < patch.summary().entries.size(); ++i) {
    const patch_file::patch_entry& entry = patch.summary().entries[i];
    bytes ignored;
    patch.decode_new_data(i, from(archive, record_at(archive, entry.index).offset), into(ignored));
    if (entry.in_place) {
      // The same vector is both reference and output. That works because the old data is appended
      // behind the new, which stays in place at the front, and because `from` looks the vector up
      // at each read, so a reallocation does no harm.
      patch.decode_overwritten_data(
          i, from(ignored), from(archive, record_at(archive, entry.index).offset), into(ignored));
    }
  }
}

struct hostile_case {
  const char* what;
  std::function<void(hand_made&)> change_fields;  // then written with its digest
  std::function<void(bytes&)> change_bytes;       // after that, as they are
  std::string message;
};

// Opening and decoding share one try block, so a case passes wherever the refusal comes, as long
// as it names the patch file and holds the expected text. Of the case itself only the message is
// used.
void expect_refused(const hostile_case& c, const bytes& file, const bytes& archive) {
  temp_dir dir;
  write_file(dir / "hostile.arcpatch", file);
  // Reset after the file is written, so that only the reader's own allocations are measured, not
  // those for building the file.
  reset_largest_allocation();
  try {
    patch_file::patch_reader patch = open_patch(dir / "hostile.arcpatch");
    decode_all(patch, archive);
    ADD_FAILURE() << "not refused";
  } catch (const failure& error) {
    EXPECT_EQ(error.file(), (dir / "hostile.arcpatch").string());
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
  }
  // The digest buffer and the output buffer are the largest; nothing the file states is
  // allocated before it is bounded.
  EXPECT_LE(largest_allocation(), std::size_t{2} << 20);
}

TEST(PatchFile, RefusesHostileFilesInBoundedMemory) {
  // Overwrites four bytes, lowest first, at a distance from the file's end: 0x7FFFFFFF at 28
  // writes FF FF FF 7F. The reseal afterwards makes the file's digest fit again; otherwise the
  // file would be refused as damaged and the count never looked at.
  auto set32 = [](std::size_t from_end, std::uint32_t value) {
    return [from_end, value](bytes& file) {
      for (std::size_t i = 0; i < 4; ++i)
        file[file.size() - from_end + i] = std::byte(value >> (8 * i));
      reseal(file);
    };
  };
  // The expected messages also fix the order of the checks. The cases with ten bytes and with a
  // wrong magic are not resealed, yet are refused for their length and magic, so both are checked
  // before the digest; the flipped bit further in is what the digest catches.
  const hostile_case cases[] = {
      {"cut short by a byte", nullptr, [](bytes& f) { f.pop_back(); }, "damaged"},
      {"cut to ten bytes", nullptr, [](bytes& f) { f.resize(10); }, "too short for a patch"},
      {"a flipped bit", nullptr, [](bytes& f) { f[60] ^= std::byte{0x10}; }, "damaged"},
      {"no magic", nullptr, [](bytes& f) { f[1] = std::byte{'X'}; }, "not an arcpatch patch"},
      {"a later format", [](hand_made& h) { h.patch.version = 2; }, nullptr,
       "format version 2; this arcpatch reads version 1"},
      {"a huge entry count", nullptr, set32(32, 0xFFFFFFF0), "entries, more than the 6"},
      {"a huge frame count", nullptr, set32(28, 0x7FFFFFFF), "past the 131072"},
      {"a huge size", [](hand_made& h) { h.patch.entries[0].new_size = 0xFFFFFFF0; }, nullptr,
       "past the largest entry"},
      {"a huge old offset", [](hand_made& h) { h.patch.entries[0].old_offset = 0x80000000; },
       nullptr, "old offset 2147483648 is past the largest"},
      {"a huge frame", [](hand_made& h) { h.patch.frames[0].content_size = 0x7FFFFFFF; }, nullptr,
       "bytes of content, not 1 to 8388608"},
      {"an index past the entry count", [](hand_made& h) { h.patch.entries[0].index = 6; }, nullptr,
       "entry 6 is past the 6 entries"},
      {"a frame that decodes past its stated size",
       [](hand_made& h) {
         // Entry size, digest and frame record all agree on 4999 bytes, while the zstd frame still
         // holds 5000. Only the size that the frame itself states can give it away.
         h.patch.entries[0].new_size = 4999;
         h.patch.entries[0].new_digest = xxh128(bytes(h.new_data.begin(), h.new_data.end() - 1));
         h.patch.frames[0].content_size = 4999;
       },
       nullptr, "states 5000 bytes where its record says 4999"},
      {"a frame that states no size",
       [](hand_made& h) { h.patch.frames[0].coded = hand_made::coded(h.new_data, false); }, nullptr,
       "states no content size"},
      {"a window over the limit",
       [](hand_made& h) {
         // The window descriptor follows the frame header's descriptor: 2^(10 + 15) bytes.
         h.patch.frames[0].coded[5] = std::byte{15 << 3};
       },
       nullptr, "needs a window of 33554432 bytes, over the 16777216 this format allows"},
      {"a wrong digest",
       [](hand_made& h) { h.patch.entries[0].new_digest = xxh128(text_bytes("other")); }, nullptr,
       "bytes of decoded new data do not match their digest"},
      {"coded bytes cut short",
       [](hand_made& h) { h.patch.frames[0].coded.resize(h.patch.frames[0].coded.size() - 3); },
       nullptr, "entry 1: frame 0 "},
      {"coded bytes after the frame",
       [](hand_made& h) { h.patch.frames[0].coded.resize(h.patch.frames[0].coded.size() + 3); },
       nullptr, "has 3 coded bytes after its end"},
      {"a reference past the old data",
       [](hand_made& h) {
         // The old data has 300 bytes, so a reference of 200 bytes from 200 would run 100 past its
         // end.
         h.patch.frames[0].reference_offset = 200;
         h.patch.frames[0].reference_length = 200;
       },
       nullptr, "refers to bytes 200 to 400 of data that is 300 bytes long"},
      {"frames that leave data out", [](hand_made& h) { h.patch.entries[0].new_size = 6000; },
       nullptr, "frames hold 5000 bytes of its 6000"},
      {"a movie whose old data is not in the patch",
       [](hand_made& h) {
         // Turns the entry into one that goes in place. The old size is raised to 6000 so that the
         // 5000 new bytes fit, which leaves the lack of frames for the overwritten bytes as the
         // fault.
         h.patch.entries[0].flags = 1;
         h.patch.entries[0].old_size = 6000;
       },
       nullptr, "frames hold 0 of the 5000 old bytes"},
      {"unknown flags", [](hand_made& h) { h.patch.entries[0].flags = 8; }, nullptr, "has flags 8"},
      {"unknown header flags", [](hand_made& h) { h.patch.flags = 8; }, nullptr,
       "header: flags 8, of which this arcpatch knows only 7"},
      {"the manifest flag without a manifest", [](hand_made& h) { h.patch.flags = 4; }, nullptr,
       "header: its length is given as"},
      {"overwritten data left out of a patch without a movie",
       [](hand_made& h) { h.patch.flags = 1; }, nullptr,
       "says the overwritten old data is left out, but no entry goes in place"},
      {"overwritten data in a patch that says it is left out",
       [](hand_made& h) {
         // Header flag 1 says that the overwritten data is left out, while the frame of kind 3
         // added below carries it. The frame is otherwise complete, with all 5000 bytes.
         h.patch.flags = 1;
         h.patch.entries[0].flags = 1;
         h.patch.entries[0].old_size = 6000;
         h.patch.frames.push_back({3, 0, 5000, 0, 0, hand_made::coded(h.new_data)});
       },
       nullptr, "holds overwritten data, which the header says the patch leaves out"},
      {"a solid frame for more entries than there are",
       [](hand_made& h) {
         // Makes the only entry solid and its frame a solid one. For kind 1 the subject is a count
         // of entries, so 2 asks for one more than the table has.
         h.patch.entries[0].flags = 2;
         h.patch.frames[0].kind = 1;
         h.patch.frames[0].subject = 2;
       },
       nullptr, "holds 2 entries, more than are left"},
      {"an unknown frame kind", [](hand_made& h) { h.patch.frames[0].kind = 7; }, nullptr,
       "of kind 7"},
      {"a terminal escape in the description",
       [](hand_made& h) { h.patch.description = "\x1b]0;owned\x07"; }, nullptr,
       "the description is not printable UTF-8 text"},
      {"a broken UTF-8 name", [](hand_made& h) { h.patch.archive_name = "game\xC3.arc"; }, nullptr,
       "the archive's name is not printable UTF-8 text"},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each case, so that no change carries over to the next. Field changes go in
    // before the file is written and byte changes after it.
    hand_made made;
    if (c.change_fields) c.change_fields(made);
    bytes file = write_patch(made.patch);
    if (c.change_bytes) c.change_bytes(file);
    expect_refused(c, file, made.archive);
  }
}

// The hand-made file that the hostile cases change is itself sound: each refusal comes from
// what the case changed.
TEST(PatchFile, TheHandMadeFileIsSound) {
  hand_made made;
  temp_dir dir;
  write_file(dir / "sound.arcpatch", write_patch(made.patch));
  patch_file::patch_reader patch = open_patch(dir / "sound.arcpatch");
  bytes decoded;
  // Entry 1 of the archive starts at 256. The frame has no reference, but the reader is given the
  // right old data all the same.
  patch.decode_new_data(0, from(made.archive, 256), into(decoded));
  EXPECT_TRUE(decoded == made.new_data);
}

// The patch file fuzzer starts from these seeds: patches of the seed archive made from its edit
// sets, which each decode to their files, the last set's again with its movie's overwritten
// data (--revertible), and the second set's for the seed archive and the seed release, which
// decodes to its files against either; the first carries the seed archive's manifest
// (--with-manifest). With ARCPATCH_WRITE_PATCH_SEEDS set in the environment, the test makes them
// afresh into tests/fuzz/patch_file_corpus.
TEST(PatchFile, TheFuzzerSeedsArePatchesOfTheSeedArchive) {
  fs::path corpus = ARCPATCH_PATCH_SEED_DIR;
  bytes archive = seed_archive();
  std::vector<std::map<std::int32_t, bytes>> edits = seed_edits();
  // Repeats the last set of edits, so that it gives two seeds: one made by default and, as the
  // final one of the loop, one made with revertible.
  edits.push_back(edits.back());
  for (std::size_t i = 0; i < edits.size(); ++i) {
    fs::path seed = corpus / ("seed_" + std::to_string(i));
    bool revertible = i + 1 == edits.size();
    // Without the variable nothing is written, and the test checks the seeds already in the
    // corpus. With it, each seed is made in a workspace, copied over the old one and then checked
    // in the same way.
    if (std::getenv("ARCPATCH_WRITE_PATCH_SEEDS") != nullptr) {
      workspace space(archive, edits[i]);
      patch_file::make_settings settings = settings_of(space);
      settings.revertible = revertible;
      settings.with_manifest = i == 0;
      recording_maker observer;
      patch_file::make_patch(settings, observer);
      fs::copy_file(settings.patch, seed, fs::copy_options::overwrite_existing);
    }
    SCOPED_TRACE(seed.string());
    patch_file::patch_reader patch = open_patch(seed);
    ASSERT_EQ(patch.summary().entries.size(), edits[i].size());
    // Expected flags: 4 for the manifest in the first seed, and 1 where a movie's overwritten data
    // was left out. The first two sets give no 1, and neither does the revertible last seed.
    EXPECT_EQ(read_patch(read_file(seed)).flags,
              (revertible || i < 2 ? 0u : 1u) | (i == 0 ? 4u : 0u));
    EXPECT_EQ(patch.summary().base_manifest.has_value(), i == 0);
    for (std::size_t e = 0; e < patch.summary().entries.size(); ++e) {
      const patch_file::patch_entry& entry = patch.summary().entries[e];
      std::int64_t offset = record_at(archive, entry.index).offset;
      EXPECT_EQ(entry.old_offset, offset);
      bytes decoded;
      patch.decode_new_data(e, from(archive, offset), into(decoded));
      EXPECT_TRUE(decoded == edits[i][entry.index]);
      // Only the revertible seed has frames of overwritten data to decode. There are as many old
      // bytes as new ones, since the new data overwrites just its own length.
      if (entry.in_place && revertible) {
        bytes old_data;
        patch.decode_overwritten_data(e, from(decoded), from(archive, offset), into(old_data));
        EXPECT_EQ(old_data.size(), decoded.size());
      }
    }
  }

  // Takes the number after those of the loop, which ran from 0 to edits.size() - 1.
  fs::path seed = corpus / ("seed_" + std::to_string(edits.size()));
  bytes release = seed_release();
  if (std::getenv("ARCPATCH_WRITE_PATCH_SEEDS") != nullptr) {
    workspace space(archive, edits[1]);
    write_file(space.dir / "release.arc", release);
    patch_file::make_settings settings = settings_of(space);
    settings.releases = {{"second", space.dir / "release.arc"}};
    recording_maker observer;
    patch_file::make_patch(settings, observer);
    fs::copy_file(settings.patch, seed, fs::copy_options::overwrite_existing);
  }
  patch_file::patch_reader patch = open_patch(seed);
  // The archive that the patch is made from counts as a release itself, so one added release gives
  // two: 0 is the archive and 1 the added one.
  ASSERT_EQ(patch.summary().releases.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    const bytes& against = r == 0 ? archive : release;
    for (std::size_t e = 0; e < patch.summary().entries.size(); ++e) {
      // Must come before the entry's fields are used: it switches the entry in the summary to this
      // release's old data, so that old_offset and old_digest below are those of the release being
      // decoded against.
      patch.take_release(e, r);
      const patch_file::patch_entry& entry = patch.summary().entries[e];
      bytes decoded;
      patch.decode_new_data(e, from(against, entry.old_offset), into(decoded));
      EXPECT_TRUE(decoded == edits[1][entry.index]);
      EXPECT_TRUE(xxh128(entry_data(against, entry.index)) == entry.old_digest);
    }
  }
}

// A patch for two releases, by hand: entry 1 of six_entries, whose old data differs in the
// second release, with frames of new data against each.
struct hand_made_for_releases {
  bytes archive = six_entries();
  bytes other_old = pattern(300, 22);
  bytes new_data = pattern(5000, 21);
  model_patch patch;
  std::vector<model_release> releases;

  hand_made_for_releases() {
    patch.archive_entry_count = 6;
    // Header flag 2 says that a release block is in the file.
    patch.flags = 2;
    patch.fingerprint = archive_fingerprint(archive);
    patch.archive_name = "game.arc";
    patch.made_by = "0.1.0";
    patch.entries = {{1, 0, 300, 5000, xxh128(entry_data(archive, 1)), xxh128(new_data)}};
    patch.entries[0].old_offset = 256;
    bytes coded = raw_frame(new_data);
    // Two frames give the same new data, one for each release. The trailing 1 in the second is the
    // number of the old data it is for; the first has none and so stands for old data 0, that of
    // the entry table.
    patch.frames = {{2, 0, 5000, 0, 0, coded}, {2, 0, 5000, 0, 0, coded, 1}};
    // The first release has no old data of its own listed, since the entry table already describes
    // it. The second lists size, offset and digest of its differing data.
    releases = {{1, "A", "game.arc", {}}, {2, "B", "b.arc", {{300, 256, xxh128(other_old)}}}};
  }

  // Writes the release block anew from `releases` on each call, so a block changed by hand would
  // be lost here.
  bytes file() {
    patch.release_block = write_release_block(releases);
    return write_patch(patch);
  }
};

TEST(PatchFile, ReadsEachReleasesOldDataAndItsFrames) {
  hand_made_for_releases made;
  temp_dir dir;
  write_file(dir / "sound.arcpatch", made.file());
  patch_file::patch_reader patch = open_patch(dir / "sound.arcpatch");
  ASSERT_EQ(patch.summary().releases.size(), 2u);
  EXPECT_EQ(patch.summary().releases[1].name, "B");
  EXPECT_EQ(patch.summary().releases[1].description, "b.arc");
  EXPECT_EQ(patch.summary().releases[1].fingerprint, 2u);
  // Switches ordinal 0 to the second release. The digest check then sees that release's old data,
  // and the decoding takes the frame made for it.
  patch.take_release(0, 1);
  EXPECT_TRUE(patch.summary().entries[0].old_digest == xxh128(made.other_old));
  bytes decoded;
  patch.decode_new_data(0, from(made.other_old), into(decoded));
  EXPECT_TRUE(decoded == made.new_data);
}

TEST(PatchFile, RefusesHostileReleaseBlocks) {
  struct release_case {
    const char* what;
    std::function<void(hand_made_for_releases&)> change;
    std::string message;
  };
  const release_case cases[] = {
      {"one release", [](auto& h) { h.releases.pop_back(); }, "1 releases, not 2 to 8"},
      {"a block past the largest",
       [](auto& h) {
         // Cases that change the block's bytes build it here and then clear `releases`, which
         // tells the loop below to write the patch as it stands instead of calling file().
         h.patch.release_block = write_release_block(h.releases);
         // One byte more than the largest allowed. The file is over 11 MB, yet the 2 MiB bound in
         // expect_refused still holds, so the reader must refuse the length before it allocates
         // room for the block.
         h.patch.release_block.resize(patch_file::MAX_RELEASE_BLOCK_BYTES + 1);
         h.releases.clear();
       },
       "a release block of 11020421 bytes, past the 11020420 of the largest"},
      {"nine releases",
       [](auto& h) {
         while (h.releases.size() < 9) h.releases.push_back(h.releases.back());
       },
       "9 releases, not 2 to 8"},
      {"a block cut short",
       [](auto& h) {
         h.patch.release_block = write_release_block(h.releases);
         h.patch.release_block.pop_back();
         h.releases.clear();
       },
       "release block: it ends after"},
      {"a byte left over",
       [](auto& h) {
         h.patch.release_block = write_release_block(h.releases);
         h.patch.release_block.push_back(std::byte{0});
         h.releases.clear();
       },
       "release block: bytes are left after the last release's table"},
      {"a nameless release", [](auto& h) { h.releases[1].name.clear(); },
       "a release's name is 0 bytes long, not 1 to 256"},
      {"a terminal escape in a name", [](auto& h) { h.releases[1].name = "\x1b[2J"; },
       "a release's name or description is not printable UTF-8 text"},
      {"reserved bits", [](auto& h) { h.releases[0].reserved = 1; },
       "reserved fields are not zero"},
      {"a huge old offset", [](auto& h) { h.releases[1].old_data[0].old_offset = 0x80000000; },
       "release B: entry 1's old data of 300 bytes at 2147483648 is past the largest"},
      {"frames for an old data it lacks", [](auto& h) { h.patch.frames[1].reserved = 2; },
       "frame table: frame 1 is for old data 2 of entry 1, which has 2"},
      {"no frames for the other old data", [](auto& h) { h.patch.frames.pop_back(); },
       "entry 1's frames hold 0 bytes of its 5000 bytes of new data"},
      {"frames for another old data without releases",
       [](auto& h) {
         // With the flag off and no releases, the second frame's number for another old data has
         // nothing to refer to.
         h.patch.flags = 0;
         h.releases.clear();
       },
       "frame table: frame 1 is of kind 2"},
      {"a release block without the flag",
       [](auto& h) {
         // `releases` stays filled, so file() still writes the block while the flags deny it. The
         // second release's frame is dropped, so that the block itself is the only thing out of
         // place.
         h.patch.flags = 0;
         h.patch.frames.pop_back();
       },
       "header: its length is given as"},
  };
  for (const release_case& c : cases) {
    SCOPED_TRACE(c.what);
    hand_made_for_releases made;
    c.change(made);
    // An empty `releases` means that the case set the block itself, or wants none, so file() must
    // not build it again.
    bytes file = made.releases.empty() ? write_patch(made.patch) : made.file();
    expect_refused({c.what, nullptr, nullptr, c.message}, file, made.archive);
  }
}

}  // namespace
}  // namespace arcpatch
