#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "support/archive_model.hpp"
#include "support/compacted_archive.hpp"
#include "support/json_document.hpp"
#include "support/patch_file_model.hpp"
#include "support/run_tool.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

std::string fingerprint_of(const bytes& archive) {
  // Sixteen hexadecimal digits, padded with zeros on the left, and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, archive_fingerprint(archive));
  return text;
}

// The end of the refusal line for one entry; the test puts the entry's number and its present size
// before it, as in "entry 3 holds 8".
const std::string not_made_from =
    " bytes that this patch was not made from (another version of the game, or another patch "
    "changed it)\n";

// A base archive and folders of replacement files, each made into a patch on the base. The
// base itself stays as it is; each test applies the patches to copies of it.
struct patch_bench {
  temp_dir dir;
  bytes base = four_small_entries();

  patch_bench() { write_file(dir / "base.arc", base); }

  // Writes the files into `folder` and makes `patch` of them on the base.
  void make(const std::string& patch, const std::string& folder,
            const std::map<std::int32_t, bytes>& files, std::vector<std::string> options = {}) {
    fs::create_directory(dir / folder);
    for (const auto& [index, data] : files) write_file(dir / folder / raw_name(index), data);
    std::vector<std::string> args{"--make-patch", patch, "-C", folder, "base.arc"};
    args.insert(args.end(), options.begin(), options.end());
    tool_result made = run_tool(dir.path(), args);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ASSERT_TRUE(read_file(dir / "base.arc") == base);
  }
  void copy_base(const std::string& name, const bytes& content) const {
    write_file(dir / name, content);
  }
  // What a patch run from the files of `folder` makes of a copy of the base.
  bytes run_from_files(const std::string& folder) const {
    std::string name = folder + ".arc";
    copy_base(name, base);
    tool_result run = run_tool(dir.path(), {"--skip-unchanged", "-C", folder, name});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return read_file(dir / name);
  }
  tool_result apply(const std::string& patch, const std::string& archive,
                    std::vector<std::string> options = {}) const {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--apply", patch, archive});
    return run_tool(dir.path(), arguments);
  }
  tool_result revert(const std::string& patch, const std::string& archive,
                     std::vector<std::string> options = {}) const {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--revert", patch, archive});
    return run_tool(dir.path(), arguments);
  }
  bytes archive(const std::string& name) const { return read_file(dir / name); }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& item : fs::directory_iterator(dir.path())) {
      found.insert(item.path().filename().string());
    }
    return found;
  }
};

// Every name that appears in a folder while this watches it, even for a moment.
class names_made_in {
 public:
  explicit names_made_in(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      throw std::runtime_error("cannot watch " + folder.string());
    }
  }
  ~names_made_in() { ::close(fd_); }
  names_made_in(const names_made_in&) = delete;
  names_made_in& operator=(const names_made_in&) = delete;

  // The names made since the last call.
  std::set<std::string> names() {
    std::set<std::string> found;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0) found.insert(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return found;
  }

 private:
  int fd_;
};

// Entry 0's file holds its data already and is left out of the patch; entry 1 grows, entry 2 is
// a movie and entry 3 is new text of its old size.
const std::map<std::int32_t, bytes> translation = {
    {0, entry_data(four_small_entries(), 0)},
    {1, pattern(30, 2)},
    {2, movie(60, 1, 1)},
    {3, pattern(8, 7)},
};

TEST(ApplyPatch, GivesWhatTheRunFromItsFilesGives) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bytes expected = bench.run_from_files("edits");
  // If the run from files had changed nothing, an apply that did nothing would pass the comparison
  // below.
  ASSERT_FALSE(expected == bench.base);
  bench.copy_base("game.arc", bench.base);

  tool_result applied = bench.apply("fix.apf", "game.arc");
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
  // Entry 0 has no line, which shows that the patch left it out.
  EXPECT_EQ(applied.out,
            "Inserting fix.apf:00001.raw\nInserting fix.apf:00002.raw\nISMOV\n"
            "Inserting fix.apf:00003.raw\n");
  EXPECT_TRUE(bench.archive("game.arc") == expected);
  // The decoded data is gone with its folder; the journal stays for --undo.
  std::set<std::string> names = bench.names();
  for (const std::string& name : names) EXPECT_EQ(name.find(".apply-"), std::string::npos) << name;
}

TEST(ApplyPatch, AppliedTwiceChangesNothing) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  bytes once = bench.archive("game.arc");
  // Equal bytes alone would not show that the archive was left alone, since a second run could
  // write the same data again. The file time tells the two apart, but only if the clock has moved
  // on far enough for a new write to get a different time; hence the wait.
  fs::file_time_type modified = fs::last_write_time(bench.dir / "game.arc");
  wait_for_a_later_file_time(bench.dir / "game.arc");

  tool_result again = bench.apply("fix.apf", "game.arc");
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, "fix.apf: every entry holds its new data already: game.arc is unchanged\n");
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(bench.archive("game.arc") == once);
  EXPECT_EQ(fs::last_write_time(bench.dir / "game.arc"), modified);
}

// Entry 3's data lies inside entry 2's slot, which a movie overwrites: the patch holds it
// unchanged, and it moves out with the movie as in the run from files, once.
TEST(ApplyPatch, AnEntrySharingAMoviesSlotGoesInWithTheMovieOnly) {
  patch_bench bench;
  // Entry 2 fills 100 to 163 and entry 3 now takes 120 to 127 of it. The bench has already written
  // the usual base to base.arc, so the new one replaces it there before the patch is made.
  bench.base = make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}, {8, 120, 4}}, 700);
  bench.copy_base("base.arc", bench.base);
  bench.make("film.apf", "film", {{2, movie(60, 1, 1)}, {3, entry_data(bench.base, 3)}});
  bytes expected = bench.run_from_files("film");
  bench.copy_base("game.arc", bench.base);

  tool_result applied = bench.apply("film.apf", "game.arc");
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_TRUE(bench.archive("game.arc") == expected);
  // Checks the reference itself: after the movie has overwritten the slot, entry 3 must still read
  // as it did in the base.
  EXPECT_TRUE(entry_data(expected, 3) == entry_data(bench.base, 3));

  // A second apply must count both entries as done. Were entry 3 judged by its old place in the
  // slot, it would seem to hold other data, or would be moved out once more. The dry run shows the
  // verdicts and the real run after it shows that the bytes stay.
  tool_result again = bench.apply("film.apf", "game.arc", {"-n"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out,
            "entry 2: already applied\nentry 3: already applied\n"
            "film.apf: every entry holds its new data already: game.arc would not change\n");
  ASSERT_EQ(bench.apply("film.apf", "game.arc").exit_status, 0);
  EXPECT_TRUE(bench.archive("game.arc") == expected);
}

TEST(ApplyPatch, RefusesTheWholePatchWhenAnEntryHoldsOtherData) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bytes other = bench.base;
  // One changed bit in the first byte of entry 3 is enough. Its size stays 8, so the refusal has
  // to come from the data.
  other[static_cast<std::size_t>(record_at(other, 3).offset)] ^= std::byte{1};
  struct refusal_case {
    const char* what;
    bool other_identity;
    std::string identity_line;
  };
  // Carries the changed entry 3 as well, so both cases are refused for the same entry and differ
  // just in the line about the archive's identity.
  bytes renamed = other;
  renamed[4] ^= std::byte{1};  // the skip block: another archive's fingerprint
  const refusal_case cases[] = {
      {"the same archive, another version of the entry", false, ""},
      {"another archive", true,
       "arcpatch: fix.apf: made for base.arc of 4 entries (fingerprint " +
           fingerprint_of(bench.base) + "), but game.arc has 4 entries (fingerprint " +
           fingerprint_of(renamed) + ")\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes& copy = c.other_identity ? renamed : other;
    bench.copy_base("game.arc", copy);
    tool_result refused = bench.apply("fix.apf", "game.arc");
    EXPECT_EQ(refused.exit_status, 1);
    // Entries 1 and 2 still match, yet no "Inserting" line may appear: the check of the entries
    // comes before the first insertion, so one mismatch keeps the whole patch out.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "arcpatch: fix.apf: entry 3 holds 8" + not_made_from + c.identity_line +
                               "arcpatch: fix.apf: not applied: 1 of its 3 entries hold data it "
                               "was not made from; game.arc is unchanged\n");
    EXPECT_TRUE(bench.archive("game.arc") == copy);
  }
}

TEST(ApplyPatch, DryRunSaysWhatEachEntryWouldGetAndEndsAsTheRunWould) {
  patch_bench bench;
  bench.make("fix.apf", "edits", {{1, pattern(30, 2)}, {3, pattern(8, 7)}});
  bytes half = bench.base;
  bytes text = pattern(8, 7);
  // The new text is written over entry 3's old data at offset 90, not appended as an apply would
  // do it. "Already applied" therefore goes by what the entry holds, not by where it lies.
  std::copy(text.begin(), text.end(), half.begin() + record_at(half, 3).offset);
  bytes other = bench.base;
  other[static_cast<std::size_t>(record_at(other, 1).offset)] ^= std::byte{1};
  struct dry_case {
    const char* what;
    bytes archive;
    int status;
    std::string verdicts;
  };
  // The status is the one a real run would end with: 0 when the entries can be applied or are done
  // already, 1 as soon as one does not match. The other entries still get their verdicts.
  const dry_case cases[] = {
      {"a fresh copy", bench.base, 0, "entry 1: apply\nentry 3: apply\n"},
      {"a copy holding one entry's new data", half, 0,
       "entry 1: apply\nentry 3: already applied\n"},
      {"a copy with another entry 1", other, 1, "entry 1: does not match\nentry 3: apply\n"},
  };
  for (const dry_case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.copy_base("game.arc", c.archive);
    tool_result dry = bench.apply("fix.apf", "game.arc", {"-n"});
    EXPECT_EQ(dry.exit_status, c.status) << dry.err;
    // Compares the start of the output alone; the summary that follows the verdicts is left open
    // here.
    EXPECT_EQ(dry.out.substr(0, c.verdicts.size()), c.verdicts);
    EXPECT_TRUE(bench.archive("game.arc") == c.archive);
    EXPECT_FALSE(fs::exists(bench.dir / "game.arc.journal")) << "no journal on a dry run";
  }
}

TEST(ApplyPatch, UndoAfterAnApplyGivesTheBaseBack) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  tool_result undone = run_tool(bench.dir.path(), {"--undo", "game.arc"});
  EXPECT_EQ(undone.exit_status, 0) << undone.err;
  // The whole file is compared, so the appended data must be gone too. A revert, by contrast,
  // leaves that data at the end of the archive.
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
}

TEST(ApplyPatch, PatchesOfDifferentEntriesApplyInEitherOrder) {
  patch_bench bench;
  bench.make("texts.apf", "texts", {{1, pattern(30, 2)}});
  bench.make("film.apf", "film", {{2, movie(60, 1, 1)}, {3, pattern(20, 4)}});
  // Each round starts from a fresh copy of the base, so the second order does not build on the
  // first one's result.
  for (const auto& order : {std::vector<std::string>{"texts.apf", "film.apf"},
                            std::vector<std::string>{"film.apf", "texts.apf"}}) {
    SCOPED_TRACE(order.front() + " first");
    bench.copy_base("game.arc", bench.base);
    for (const std::string& patch : order) {
      tool_result applied = bench.apply(patch, "game.arc");
      ASSERT_EQ(applied.exit_status, 0) << applied.err;
    }
    // Compared entry by entry and not as whole files, since the appended data may lie at other
    // offsets when the order changes. Entry 0 is in neither patch and must keep its old data.
    bytes both = bench.archive("game.arc");
    EXPECT_TRUE(entry_data(both, 0) == entry_data(bench.base, 0));
    EXPECT_TRUE(entry_data(both, 1) == pattern(30, 2));
    EXPECT_TRUE(entry_data(both, 2) == movie(60, 1, 1));
    EXPECT_TRUE(entry_data(both, 3) == pattern(20, 4));
  }
}

TEST(ApplyPatch, ThePatchOfAnEntryAnotherPatchChangedIsRefused) {
  patch_bench bench;
  bench.make("texts.apf", "texts", {{1, pattern(30, 2)}, {3, pattern(8, 3)}});
  // Both patches are made from the base, where entry 1 has 8 bytes. Once texts.apf is in, the
  // entry holds 30, which is the size the refusal names; rival.apf's own 40 bytes play no part in
  // it.
  bench.make("rival.apf", "rival", {{1, pattern(40, 9)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("texts.apf", "game.arc").exit_status, 0);
  bytes first = bench.archive("game.arc");

  tool_result second = bench.apply("rival.apf", "game.arc");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, "arcpatch: rival.apf: entry 1 holds 30" + not_made_from +
                            "arcpatch: rival.apf: not applied: 1 of its 1 entries hold data it "
                            "was not made from; game.arc is unchanged\n");
  EXPECT_TRUE(bench.archive("game.arc") == first);
}

TEST(ApplyPatch, RefusesADamagedPatchWithTheArchiveUnchanged) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bytes patch = bench.archive("fix.apf");
  // Flips one bit in the middle of the patch and keeps its length, so the damage cannot be noticed
  // by the file's size.
  patch[patch.size() / 2] ^= std::byte{0x10};
  write_file(bench.dir / "fix.apf", patch);
  bench.copy_base("game.arc", bench.base);
  tool_result refused = bench.apply("fix.apf", "game.arc");
  EXPECT_EQ(refused.exit_status, 1);
  // Only the start of the message is checked, which leaves the wording of the reason free.
  EXPECT_NE(refused.err.find("arcpatch: fix.apf: "), std::string::npos) << refused.err;
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
}

// Its output lost, the run refuses before it writes in place, once the new data is decoded: the
// decoded data goes with it.
TEST(ApplyPatch, AnApplyThatFailsTakesItsDecodedDataAway) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not reach /dev/full";
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  std::set<std::string> before = bench.names();
  tool_options full;
  // Opening /dev/full works, but each write to it fails as on a full disk, so the run fails over
  // its output and not over the patch or the archive.
  full.standard_output = "/dev/full";
  tool_result failed = run_tool(bench.dir.path(), {"--apply", "fix.apf", "game.arc"}, full);
  EXPECT_EQ(failed.exit_status, 1) << failed.err;
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  std::set<std::string> after = bench.names();
  // The journal may stay after the failure but does not have to: erasing a name that is not in the
  // set does nothing. Any other new name fails the comparison.
  after.erase("game.arc.arcpatch-journal");
  EXPECT_EQ(after, before);
}

// A killed apply leaves its folder of decoded data; the next apply or revert to that archive
// takes it away, and nothing else: not another archive's, not a name of another shape. It does
// so whatever it goes on to find, also when it has nothing to apply or refuses.
TEST(ApplyPatch, TakesAwayTheFolderAKilledApplyLeft) {
  struct left_case {
    const char* what;
    bool applied_first;
    bool other_data;
    const char* mode;
    int status;
  };
  const left_case cases[] = {
      {"an apply", false, false, "--apply", 0},
      {"an apply with nothing to apply", true, false, "--apply", 0},
      {"a refused apply", false, true, "--apply", 1},
      {"a revert", true, false, "--revert", 0},
      {"a refused revert", false, false, "--revert", 1},
  };
  const std::string left = ".game.arc.apply-0123456789abcdef";
  const std::string others[] = {".other.arc.apply-0123456789abcdef", ".game.arc.apply-kept"};
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.what);
    patch_bench bench;
    bench.make("fix.apf", "edits", translation);
    bytes start = bench.base;
    if (c.other_data) start[static_cast<std::size_t>(record_at(start, 1).offset)] ^= std::byte{1};
    bench.copy_base("game.arc", start);
    if (c.applied_first) {
      ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
    }
    for (const std::string& name : {left, others[0], others[1]}) {
      fs::create_directory(bench.dir / name);
      write_file(bench.dir / name / raw_name(1), pattern(30, 2));
    }
    tool_result run = run_tool(bench.dir.path(), {c.mode, "fix.apf", "game.arc"});
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_FALSE(fs::exists(bench.dir / left));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(bench.dir / name / raw_name(1)));
  }
}

// Entries 1 and 3 grow to 1 GiB of zeros each, in a patch of some 70 KB: appended after the
// base's 700 bytes, entry 3 would take the archive past the 2 GiB that 32-bit offsets reach.
bytes patch_past_the_offset_limit(const bytes& base) {
  constexpr std::uint32_t frame_content = 8 << 20;
  constexpr std::uint32_t grown = 1u << 30;
  model_patch patch;
  patch.archive_entry_count = 4;
  patch.fingerprint = archive_fingerprint(base);
  patch.archive_name = "base.arc";
  patch.made_by = "a test";
  bytes frame = zero_frame(frame_content);
  digest128 zeros = xxh128_of_zeros(grown);
  for (std::int32_t index : {1, 3}) {
    record_spec record = record_at(base, index);
    auto ordinal = static_cast<std::uint32_t>(patch.entries.size());
    patch.entries.push_back(
        {static_cast<std::uint32_t>(index), 0, static_cast<std::uint32_t>(record.size), grown,
         xxh128(entry_data(base, index)), zeros, static_cast<std::uint32_t>(record.offset)});
    for (std::uint32_t at = 0; at < grown; at += frame_content) {
      patch.frames.push_back({2, ordinal, frame_content, 0, 0, frame});
    }
  }
  return write_patch(patch);
}

// What the entry table says is enough: the patch is refused before a byte of it is decoded,
// with the run's own words, and nothing appears beside the archive, not even for a moment.
TEST(ApplyPatch, RefusesAPatchPastTheOffsetLimitBeforeDecodingIt) {
  patch_bench bench;
  write_file(bench.dir / "huge.apf", patch_past_the_offset_limit(bench.base));
  ASSERT_LT(fs::file_size(bench.dir / "huge.apf"), 100'000u);
  bench.copy_base("game.arc", bench.base);
  const std::set<std::string> before = bench.names();
  names_made_in made(bench.dir.path());
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "a dry run" : "an apply");
    tool_result refused = bench.apply(
        "huge.apf", "game.arc", dry ? std::vector<std::string>{"-n"} : std::vector<std::string>{});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, dry ? "entry 1: apply\nentry 3: apply\n" : "");
    EXPECT_EQ(refused.err,
              "arcpatch: huge.apf:00003.raw: appending its 1073741824 bytes to the archive's "
              "1073742592 bytes would reach 2147483648, past the 32-bit entry offsets\n");
    EXPECT_TRUE(bench.archive("game.arc") == bench.base);
    EXPECT_EQ(bench.names(), before);
    EXPECT_EQ(made.names(), std::set<std::string>{});
  }
}

// The dry run decodes and checks everything, and its run says where each entry would go, from
// the data as it is decoded: not a file, not a folder appears beside the archive.
TEST(ApplyPatch, ADryRunMakesNothingOnTheDisk) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  const std::set<std::string> before = bench.names();
  names_made_in made(bench.dir.path());
  tool_result dry = bench.apply("fix.apf", "game.arc", {"-n"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "entry 1: apply\nentry 2: apply\nentry 3: apply\n"
            "Inserting fix.apf:00001.raw\n"
            "entry 1 (fix.apf:00001.raw): append at offset 768, 30 bytes, 68 zero bytes before, "
            "226 after\n"
            "Inserting fix.apf:00002.raw\nISMOV\n"
            "entry 2 (fix.apf:00002.raw): rewrite in place at offset 100, 60 bytes of 64\n"
            "Inserting fix.apf:00003.raw\n"
            "entry 3 (fix.apf:00003.raw): append at offset 1024, 8 bytes, 0 zero bytes before, "
            "248 after\n");
  EXPECT_EQ(made.names(), std::set<std::string>{});
  EXPECT_EQ(bench.names(), before);
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
}

// A patch of entry 2, the movie slot, whose record says `in_place` while its new data, coded by
// hand, is `data`.
bytes patch_claiming(const bytes& base, bool in_place, const bytes& data) {
  model_patch patch;
  patch.archive_entry_count = 4;
  patch.fingerprint = archive_fingerprint(base);
  patch.archive_name = "base.arc";
  patch.made_by = "a test";
  record_spec record = record_at(base, 2);
  bytes old = entry_data(base, 2);
  patch.entries.push_back({2, in_place ? 1u : 0u, static_cast<std::uint32_t>(record.size),
                           static_cast<std::uint32_t>(data.size()), xxh128(old), xxh128(data),
                           static_cast<std::uint32_t>(record.offset)});
  auto size = static_cast<std::uint32_t>(data.size());
  patch.frames.push_back({2, 0, size, 0, 0, raw_frame(data)});
  if (in_place) {
    bytes overwritten(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(data.size()));
    patch.frames.push_back({3, 0, size, 0, 0, raw_frame(overwritten)});
  }
  return write_patch(patch);
}

// The room is planned by what each record says of its placement, and the run places data by the
// movie marker in it: a record that says otherwise is refused once its data is decoded, before
// the run, by the apply and by its dry run.
TEST(ApplyPatch, RefusesAnEntryWhoseDataIsPlacedOtherwiseThanItsRecordSays) {
  struct claim_case {
    const char* what;
    bool in_place;
    bytes data;
    std::string refusal;
  };
  const claim_case cases[] = {
      {"in place without a marker", true, pattern(64, 5),
       "entry 2: its record says it goes in place, but its decoded new data holds no movie "
       "marker"},
      {"appended with a marker", false, movie(60, 1, 1),
       "entry 2: its decoded new data holds a movie marker, but its record says it is appended"},
  };
  for (const claim_case& c : cases) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", a dry run" : ""));
      patch_bench bench;
      write_file(bench.dir / "lie.apf", patch_claiming(bench.base, c.in_place, c.data));
      bench.copy_base("game.arc", bench.base);
      tool_result refused = bench.apply(
          "lie.apf", "game.arc", dry ? std::vector<std::string>{"-n"} : std::vector<std::string>{});
      EXPECT_EQ(refused.exit_status, 1);
      EXPECT_EQ(refused.err, "arcpatch: lie.apf: " + c.refusal + "\n");
      EXPECT_TRUE(bench.archive("game.arc") == bench.base);
    }
  }
}

// A name of `length` bytes ending in ".arc".
std::string long_archive_name(std::size_t length) { return std::string(length - 4, 'g') + ".arc"; }

// The staging folder's name is shortened as the journal's is, where the archive's name leaves no
// room for it: the apply and the revert work wherever a patch run does.
TEST(ApplyPatch, AppliesAndRevertsOnArchivesOfTheLongestNames) {
  temp_dir probe;
  if (::pathconf(probe.path().c_str(), _PC_NAME_MAX) < 255) {
    GTEST_SKIP() << "the file system holds no names of 255 bytes";
  }
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bytes expected = bench.run_from_files("edits");
  for (std::size_t length : {231u, 232u, 250u, 255u}) {
    const std::string name = long_archive_name(length);
    SCOPED_TRACE(std::to_string(length) + "-byte name");
    bench.copy_base(name, bench.base);
    tool_result applied = bench.apply("fix.apf", name);
    ASSERT_EQ(applied.exit_status, 0) << applied.err;
    EXPECT_TRUE(bench.archive(name) == expected);
    tool_result reverted = bench.revert("fix.apf", name);
    ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
    bytes now = bench.archive(name);
    EXPECT_TRUE(bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(bench.base.size())) ==
                bench.base);
    for (const std::string& found : bench.names()) {
      EXPECT_EQ(found.find(".apply-"), std::string::npos) << found;
    }
  }
}

// A patch names the offset of the record it was made from, which its revert gives the record
// back: a record elsewhere is not that record, even where it holds the same bytes, and a patch
// whose offset is not the record's was not made from this archive.
TEST(ApplyPatch, RefusesAnEntryWhoseRecordIsNotWhereThePatchSaysItWas) {
  patch_bench bench;
  bench.make("fix.apf", "edits", {{1, pattern(30, 2)}, {3, pattern(8, 7)}});
  bytes lying_patch = bench.archive("fix.apf");
  model_patch lying = read_patch(lying_patch);
  ASSERT_EQ(lying.entries[0].old_offset, 80u);
  lying.entries[0].old_offset = 90;
  bytes moved = bench.base;
  std::copy_n(bench.base.begin() + 80, 8, moved.begin() + 200);
  set_record(moved, 1, {8, 200, 2});
  struct offset_case {
    const char* what;
    bytes patch;
    bytes archive;
  };
  const offset_case cases[] = {
      {"a patch that names another offset", write_patch(lying), bench.base},
      {"an archive whose record holds the same bytes elsewhere", lying_patch, moved},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(bench.dir / "fix.apf", c.patch);
    bench.copy_base("game.arc", c.archive);
    tool_result refused = bench.apply("fix.apf", "game.arc");
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "arcpatch: fix.apf: entry 1 holds 8" + not_made_from +
                               "arcpatch: fix.apf: not applied: 1 of its 2 entries hold data it "
                               "was not made from; game.arc is unchanged\n");
    EXPECT_TRUE(bench.archive("game.arc") == c.archive);
  }
}

// Entry 3 of this copy lies in the last 32 bytes of movie entry 2's slot and holds its new data
// there already; the movie of the same patch is written over it. The verdicts are those of the
// archive after the run: where the movie puts other bytes there, entry 3 is placed with its
// data, as the run from the files places it; where it puts the same bytes, entry 3 holds its
// new data afterwards as well and is left alone. Either way the next apply finds every entry
// holding its new data.
TEST(ApplyPatch, AnEntryThatAMovieOfThePatchOverwritesIsPlacedWithItsData) {
  const bytes base = four_small_entries();
  const bytes in_slot(base.begin() + 132, base.begin() + 164);
  bytes same_tail(base.begin() + 100, base.begin() + 164);
  std::copy_n(movie(4, 1).begin(), 4, same_tail.begin());
  struct overwrite_case {
    const char* what;
    bytes film;
    bool placed;
  };
  const overwrite_case cases[] = {
      {"the movie puts other bytes there", movie(64, 1, 1), true},
      {"the movie puts the same bytes there", same_tail, false},
  };
  for (const overwrite_case& c : cases) {
    SCOPED_TRACE(c.what);
    patch_bench bench;
    bench.make("film.apf", "film", {{2, c.film}, {3, in_slot}});
    set_record(bench.base, 3, {32, 132, 4});
    bytes expected = bench.run_from_files("film");
    bench.copy_base("game.arc", bench.base);

    tool_result dry = bench.apply("film.apf", "game.arc", {"-n"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with(std::string("entry 2: apply\nentry 3: ") +
                                    (c.placed ? "apply\n" : "already applied\n")))
        << dry.out;
    EXPECT_TRUE(bench.archive("game.arc") == bench.base);

    tool_result applied = bench.apply("film.apf", "game.arc");
    ASSERT_EQ(applied.exit_status, 0) << applied.err;
    bytes once = bench.archive("game.arc");
    EXPECT_TRUE(entry_data(once, 3) == in_slot);
    EXPECT_TRUE(entry_data(once, 2) == c.film);
    EXPECT_EQ(record_at(once, 3).offset == 132, !c.placed);
    EXPECT_EQ(once == expected, c.placed);

    tool_result again = bench.apply("film.apf", "game.arc");
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(again.out,
              "film.apf: every entry holds its new data already: game.arc is unchanged\n");
    EXPECT_TRUE(bench.archive("game.arc") == once);
  }
}

// Entry 1 is edited, and entry 2, whose record is the same, is given its data unchanged; a patch
// of entry 1 alone went in first and moved it. Entry 2 then shares its data with no entry that
// the apply replaces, and holds its new data already, as the run from the files finds it.
TEST(ApplyPatch, AnUnchangedEntryGoesInOnlyWithAnEntryItSharesDataWith) {
  patch_bench bench;
  bench.base = make_archive({{8, 70, 1}, {12, 80, 2}, {12, 80, 3}, {8, 120, 4}}, 700);
  bench.copy_base("base.arc", bench.base);
  bench.make("both.apf", "both", {{1, pattern(30, 2)}, {2, entry_data(bench.base, 2)}});
  bench.make("one.apf", "one", {{1, pattern(30, 2)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("one.apf", "game.arc").exit_status, 0);
  bytes once = bench.archive("game.arc");

  tool_result both = bench.apply("both.apf", "game.arc");
  EXPECT_EQ(both.exit_status, 0) << both.err;
  EXPECT_EQ(both.out, "both.apf: every entry holds its new data already: game.arc is unchanged\n");
  EXPECT_TRUE(bench.archive("game.arc") == once);
  tool_result direct = run_tool(bench.dir.path(), {"--skip-unchanged", "-C", "both", "game.arc"});
  EXPECT_EQ(direct.exit_status, 0) << direct.err;
  EXPECT_TRUE(bench.archive("game.arc") == once);
}

// The first `length` bytes, to compare an archive with the base it grew from.
bytes front(const bytes& archive, std::size_t length) {
  return bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(RevertPatch, GivesThePristineArchiveBackByteForByte) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  bytes applied = bench.archive("game.arc");

  tool_result dry = bench.revert("fix.apf", "game.arc", {"-n"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_TRUE(bench.archive("game.arc") == applied);

  tool_result reverted = bench.revert("fix.apf", "game.arc");
  ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
  EXPECT_EQ(reverted.err, "");
  EXPECT_EQ(reverted.out,
            "fix.apf: game.arc is cut from 1280 to 700 bytes: the new data it appended ended it\n"
            "Inserting fix.apf:00002.raw\nISMOV\n");
  // The table, the movie's slot and every other byte are the base's again, and nothing more.
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  std::set<std::string> names = bench.names();
  for (const std::string& name : names) EXPECT_EQ(name.find(".apply-"), std::string::npos) << name;
}

// Entry 3's data lies in the movie's slot: the movie's old bytes bring it back too.
TEST(RevertPatch, AnEntryOfAMoviesSlotGetsItsDataBackWithTheMovie) {
  patch_bench bench;
  bench.base = make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}, {8, 120, 4}}, 700);
  bench.copy_base("base.arc", bench.base);
  bench.make("film.apf", "film", {{2, movie(60, 1, 1)}, {3, entry_data(bench.base, 3)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("film.apf", "game.arc").exit_status, 0);

  tool_result reverted = bench.revert("film.apf", "game.arc");
  ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
  bytes now = bench.archive("game.arc");
  // Entry 3's bytes, 120 to 127, lie within the restored slot of 100 to 163, so comparing the
  // base's whole length covers its data and its record.
  EXPECT_TRUE(bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(bench.base.size())) ==
              bench.base);
}

TEST(RevertPatch, TakesOnePatchOutAndLeavesALaterOneIn) {
  patch_bench bench;
  bench.make("film.apf", "film", {{1, pattern(30, 2)}, {2, movie(60, 1, 1)}});
  // The later patch shares no entry with film.apf. Its 20 bytes do not fit entry 3's old 8, so
  // they too lie outside the old data.
  bench.make("texts.apf", "texts", {{3, pattern(20, 4)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("film.apf", "game.arc").exit_status, 0);
  ASSERT_EQ(bench.apply("texts.apf", "game.arc").exit_status, 0);
  bytes both = bench.archive("game.arc");

  tool_result reverted = bench.revert("film.apf", "game.arc");
  ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
  bytes now = bench.archive("game.arc");
  // The reverted patch's data stays in the archive. Cutting it out would shift what was appended
  // after it, and entry 3's offset would no longer be right.
  EXPECT_EQ(now.size(), both.size());
  for (std::int32_t index : {0, 1, 2}) {
    SCOPED_TRACE("entry " + std::to_string(index));
    // Offset and size are checked as well as data, because a copy of the old bytes at a new place
    // would pass the last check alone.
    EXPECT_EQ(record_at(now, index).offset, record_at(bench.base, index).offset);
    EXPECT_EQ(record_at(now, index).size, record_at(bench.base, index).size);
    EXPECT_TRUE(entry_data(now, index) == entry_data(bench.base, index));
  }
  EXPECT_EQ(record_at(now, 3).offset, record_at(both, 3).offset);
  EXPECT_TRUE(entry_data(now, 3) == pattern(20, 4));
}

TEST(RevertPatch, RefusesWithTheArchiveUnchangedWhenAnEntryCannotBeTakenBack) {
  struct refusal_case {
    const char* name;
    bool apply_first;
    // Changes the applied archive in the directory; empty: leaves it as the apply did.
    std::vector<std::string> edit_run;
    void (*edit)(bytes& archive);  // what happens to the archive's bytes after it, or nullptr
    std::string refusal;
  };
  const refusal_case cases[] = {
      {"an entry edited since",
       true,
       {"-C", "later", "game.arc"},
       0,
       "arcpatch: fix.apf: entry 1 holds 12 bytes that are not this patch's new data (another "
       "patch or an edit changed it since)\n"},
      {"a patch never applied",
       false,
       {},
       0,
       "arcpatch: fix.apf: entry 1 holds 8 bytes that are not this patch's new data (another "
       "patch or an edit changed it since)\n"
       "arcpatch: fix.apf: entry 2 holds 64 bytes that are not this patch's new data (another "
       "patch or an edit changed it since)\n"
       "arcpatch: fix.apf: entry 3 holds 8 bytes that are not this patch's new data (another "
       "patch or an edit changed it since)\n"},
      {"an appended entry's old data changed",
       true,
       {},
       [](bytes& archive) { archive[80] ^= std::byte{1}; },
       "arcpatch: fix.apf: entry 1 no longer has its old 8 bytes at offset 80\n"},
      {"the movie moved elsewhere",
       true,
       {},
       [](bytes& archive) {
         bytes data = entry_data(archive, 2);
         std::size_t moved = archive.size();
         archive.insert(archive.end(), data.begin(), data.end());
         archive.resize(archive.size() + 196);
         set_record(archive, 2, {60, static_cast<std::int32_t>(moved), 3});
       },
       "arcpatch: fix.apf: entry 2 lies at offset 1280, not at 100 where this patch wrote it in "
       "place\n"},
      {"the movie's old bytes past its new data changed",
       true,
       {},
       [](bytes& archive) { archive[162] ^= std::byte{1}; },
       "arcpatch: fix.apf: entry 2 no longer has its old 64 bytes at offset 100\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    patch_bench bench;
    bench.make("fix.apf", "edits", translation);
    bench.copy_base("game.arc", bench.base);
    if (c.apply_first) {
      ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
    }
    if (!c.edit_run.empty()) {
      fs::create_directory(bench.dir / "later");
      write_file(bench.dir / "later" / raw_name(1), pattern(12, 5));
      ASSERT_EQ(run_tool(bench.dir.path(), c.edit_run).exit_status, 0);
    }
    if (c.edit != nullptr) {
      bytes changed = bench.archive("game.arc");
      c.edit(changed);
      bench.copy_base("game.arc", changed);
    }
    bytes before = bench.archive("game.arc");
    std::size_t refused = std::count(c.refusal.begin(), c.refusal.end(), '\n');

    tool_result reverted = bench.revert("fix.apf", "game.arc");
    EXPECT_EQ(reverted.exit_status, 1);
    EXPECT_EQ(reverted.err, c.refusal +
                                "arcpatch: fix.apf: not reverted: " + std::to_string(refused) +
                                " of its 3 entries cannot be taken back; game.arc is unchanged\n");
    EXPECT_TRUE(bench.archive("game.arc") == before);
    // None of these is a compaction's doing: each refusal has the verdict of any other.
    tool_result listed = bench.revert("fix.apf", "game.arc", {"--json"});
    document entries = document::parse(listed.out)["refused"];
    ASSERT_EQ(entries.size(), refused);
    for (const document& entry : entries) EXPECT_EQ(entry["verdict"], "cannot_revert");
    EXPECT_TRUE(bench.archive("game.arc") == before);
  }
}

// Entry 3's slot, a movie's, lies inside entry 2's old data, past what entry 2's new data
// covers: entry 2's old data is whole again once the revert has put entry 3's old bytes back.
TEST(RevertPatch, TakesBackAMovieWhoseSlotLiesInAnotherEntrysOldData) {
  const std::pair<const char*, bytes> outer_entries[] = {
      {"entry 2 a movie", movie(32, 1, 1)},
      {"entry 2 appended", pattern(40, 3)},
  };
  for (const auto& [what, outer] : outer_entries) {
    SCOPED_TRACE(what);
    patch_bench bench;
    bench.base = make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}, {24, 140, 4}}, 700);
    bench.copy_base("base.arc", bench.base);
    bench.make("film.apf", "film", {{2, outer}, {3, movie(24, 5, 2)}});
    bench.copy_base("game.arc", bench.base);
    ASSERT_EQ(bench.apply("film.apf", "game.arc").exit_status, 0);

    tool_result reverted = bench.revert("film.apf", "game.arc");
    ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
    EXPECT_EQ(reverted.err, "");
    EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  }
}

// A patch that names old data for entry 1 inside the movie's slot, with the digest of other
// bytes: the movie's old bytes go back there, which are not that data.
TEST(RevertPatch, RefusesOldDataInAMoviesSlotThatTheRevertDoesNotPutBack) {
  patch_bench bench;
  // The movie's old bytes come with the patch: the lying one, written anew, has a digest of its
  // own, for which its apply kept nothing.
  bench.make("fix.apf", "edits", translation, {"--revertible"});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  bytes applied = bench.archive("game.arc");
  model_patch lying = read_patch(bench.archive("fix.apf"));
  ASSERT_EQ(lying.entries[0].index, 1u);
  lying.entries[0].old_offset = 104;
  write_file(bench.dir / "lying.apf", write_patch(lying));

  tool_result refused = bench.revert("lying.apf", "game.arc");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "arcpatch: lying.apf: entry 1 no longer has its old 8 bytes at offset 104\n"
            "arcpatch: lying.apf: not reverted: 1 of its 3 entries cannot be taken back; game.arc "
            "is unchanged\n");
  EXPECT_TRUE(bench.archive("game.arc") == applied);
}

// Two records of the same data, both files unchanged: the patch holds both, which share their
// data. Reverted where they still hold it, they go back to where they are, and no appended data
// is left behind; reverted after an apply that appended them, their copies are, where a later
// apply put its data after them, and are cut off where they end the archive.
TEST(RevertPatch, SaysWhatAppendedDataIsLeftUnreferencedAndOnlyThat) {
  struct unreferenced_case {
    const char* what;
    bool apply_first;
    bool apply_later;
    std::string line;
    document left;
  };
  const unreferenced_case cases[] = {
      {"never applied", false, false, "", nullptr},
      {"applied, then another patch", true, true,
       "dup.apf: 24 bytes of the new data of 2 entries stay in game.arc, "
       "unreferenced\n",
       document({{"bytes", 24}, {"entries", 2}})},
      {"applied last", true, false,
       "dup.apf: game.arc is cut from 1280 to 700 bytes: the new data it appended ended it\n",
       nullptr},
  };
  for (const unreferenced_case& c : cases) {
    SCOPED_TRACE(c.what);
    patch_bench bench;
    bench.base = make_archive({{12, 70, 1}, {12, 70, 2}, {64, 100, 3}, {8, 90, 4}}, 700);
    bench.copy_base("base.arc", bench.base);
    bench.make("dup.apf", "dup", {{0, entry_data(bench.base, 0)}, {1, entry_data(bench.base, 1)}});
    bench.make("other.apf", "other", {{3, pattern(20, 9)}});
    bench.copy_base("game.arc", bench.base);
    if (c.apply_first) {
      ASSERT_EQ(bench.apply("dup.apf", "game.arc").exit_status, 0);
    }
    if (c.apply_later) {
      ASSERT_EQ(bench.apply("other.apf", "game.arc").exit_status, 0);
    }
    bytes before = bench.archive("game.arc");

    tool_result listed = bench.revert("dup.apf", "game.arc", {"-n", "--json"});
    checked_document(listed, {"revert", true, "game.arc", 0});
    EXPECT_EQ(document::parse(listed.out)["left_unreferenced"], c.left);
    tool_result reverted = bench.revert("dup.apf", "game.arc");
    ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
    EXPECT_EQ(reverted.out, c.line);
    bytes now = bench.archive("game.arc");
    if (c.apply_later) {
      // Only entry 3's record differs from the base, and the data past the base stays.
      set_record(now, 3, record_at(bench.base, 3));
      EXPECT_TRUE(front(now, bench.base.size()) == bench.base);
      EXPECT_EQ(now.size(), before.size());
    } else {
      EXPECT_TRUE(now == bench.base);
    }
  }
}

// Patches taken back in the reverse order of their applies each cut their own data off the end:
// the archive goes back to what the earlier apply left, then to the base. Taken back in another
// order, or with a patch run's data after them, their data stays where it is.
TEST(RevertPatch, CutsOnlyTheTailThatNothingElsePointsInto) {
  patch_bench bench;
  bench.make("one.apf", "one", {{1, pattern(30, 2)}});
  bench.make("zero.apf", "zero", {{0, pattern(40, 3)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("one.apf", "game.arc").exit_status, 0);
  const bytes after_one = bench.archive("game.arc");
  ASSERT_EQ(bench.apply("zero.apf", "game.arc").exit_status, 0);
  const bytes after_both = bench.archive("game.arc");

  tool_result last = bench.revert("zero.apf", "game.arc");
  ASSERT_EQ(last.exit_status, 0) << last.err;
  EXPECT_EQ(last.out,
            "zero.apf: game.arc is cut from 1280 to 1024 bytes: the new data it appended ended "
            "it\n");
  EXPECT_TRUE(bench.archive("game.arc") == after_one);
  ASSERT_EQ(bench.revert("one.apf", "game.arc").exit_status, 0);
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);

  bench.copy_base("game.arc", after_both);
  tool_result first = bench.revert("one.apf", "game.arc");
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out,
            "one.apf: 30 bytes of the new data of 1 entry stay in game.arc, unreferenced\n");
  EXPECT_EQ(bench.archive("game.arc").size(), after_both.size());

  bench.copy_base("game.arc", after_one);
  fs::create_directory(bench.dir / "run");
  write_file(bench.dir / "run" / raw_name(3), pattern(20, 5));
  ASSERT_EQ(run_tool(bench.dir.path(), {"-C", "run", "game.arc"}).exit_status, 0);
  const bytes after_run = bench.archive("game.arc");
  tool_result under_run = bench.revert("one.apf", "game.arc");
  ASSERT_EQ(under_run.exit_status, 0) << under_run.err;
  EXPECT_EQ(under_run.out,
            "one.apf: 30 bytes of the new data of 1 entry stay in game.arc, unreferenced\n");
  EXPECT_EQ(bench.archive("game.arc").size(), after_run.size());
}

// The apply's run put zero bytes between the archive's end and the next multiple of 256, where its
// data begins; the revert cuts those too, and only those. Right after the apply, the journal says
// how long the archive was. Without it, fewer than 256 zero bytes before the data are taken for
// the run's, unless the data before them begins on a multiple of 256; the archive's own bytes
// stay, but for zero bytes at its end that nothing tells from the run's.
TEST(RevertPatch, ComesBackToTheLengthTheApplyFound) {
  struct end_case {
    const char* what;
    std::int32_t last_offset;  // of entry 3, the last data
    std::size_t length;
    std::size_t zeros_from;  // the archive's own zero bytes from here to its end
    bool journal;            // the apply's journal is there for the revert
    std::size_t reverted_length;
  };
  const end_case cases[] = {
      {"ends at its data, off the multiples of 256", 100, 700, 700, true, 700},
      {"the same, without the journal", 100, 700, 700, false, 700},
      {"ends in 300 zero bytes of its own, on a multiple of 256", 100, 1024, 724, false, 1024},
      {"aligned to its sectors, the last entry 48 bytes short of the end", 512, 1024, 576, false,
       1024},
      {"ends in zero bytes of its own, off the multiples of 256", 100, 1000, 990, true, 1000},
      {"the same, without the journal", 100, 1000, 990, false, 990},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    patch_bench bench;
    bench.base =
        make_archive({{8, 70, 1}, {8, 80, 2}, {64, c.last_offset, 3}, {8, 90, 4}}, c.length);
    std::fill(bench.base.begin() + static_cast<std::ptrdiff_t>(c.zeros_from), bench.base.end(),
              std::byte{0});
    bench.copy_base("base.arc", bench.base);
    bench.make("one.apf", "one", {{1, pattern(30, 2)}});
    bench.copy_base("game.arc", bench.base);
    ASSERT_EQ(bench.apply("one.apf", "game.arc").exit_status, 0);
    if (!c.journal) fs::remove(bench.dir / "game.arc.arcpatch-journal");
    ASSERT_EQ(bench.revert("one.apf", "game.arc").exit_status, 0);
    bytes now = bench.archive("game.arc");
    EXPECT_TRUE(now == front(bench.base, c.reverted_length));
  }
}

// Compacts `name` in the bench's folder with the tool, or with the model of a compaction.
void compact(const patch_bench& bench, const std::string& name, bool with_the_tool) {
  if (with_the_tool) {
    tool_result compacted = run_tool(bench.dir.path(), {"--compact", name});
    ASSERT_EQ(compacted.exit_status, 0) << compacted.err;
  } else {
    bench.copy_base(name, compacted_as_documented(bench.archive(name)));
  }
}

// A compaction after the apply takes away the old data of the entries the patch appended, which
// no record pointed to: the revert names each of them and leaves the archive as it is, whether
// the old data's range now lies past the end or under data that was moved over it; compacted
// by the tool, or by a model of what it does.
TEST(RevertPatch, RefusesWhereACompactionTookTheOldDataAway) {
  struct compacted_case {
    const char* what;
    bytes base;
    std::map<std::int32_t, bytes> edits;
    std::vector<std::int32_t> named;
  };
  const compacted_case cases[] = {
      {"under data moved over it",
       four_small_entries(),
       {{1, pattern(30, 2)}, {3, pattern(8, 7)}},
       {1, 3}},
      {"past the end",
       make_archive({{8, 70, 1}, {8, 80, 2}, {8, 600, 3}}, 700),
       {{2, pattern(30, 2)}},
       {2}},
  };
  for (const compacted_case& c : cases) {
    for (bool with_the_tool : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (with_the_tool ? ", --compact" : ", the model"));
      patch_bench bench;
      bench.base = c.base;
      bench.copy_base("base.arc", bench.base);
      bench.make("fix.apf", "edits", c.edits);
      bench.copy_base("game.arc", bench.base);
      ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
      compact(bench, "game.arc", with_the_tool);
      const bytes compacted = bench.archive("game.arc");

      std::string lines;
      document refused = document::array();
      for (std::int32_t index : c.named) {
        std::string why =
            "cannot be taken back: its old data is no longer in the archive (compacted)";
        lines += "arcpatch: fix.apf: entry " + std::to_string(index) + " " + why + "\n";
        refused.push_back({{"index", index}, {"verdict", "old_data_compacted"}, {"reason", why}});
      }
      tool_result reverted = bench.revert("fix.apf", "game.arc");
      EXPECT_EQ(reverted.exit_status, 1);
      EXPECT_EQ(reverted.out, "");
      EXPECT_EQ(reverted.err,
                lines + "arcpatch: fix.apf: not reverted: " + std::to_string(c.named.size()) +
                    " of its " + std::to_string(c.edits.size()) +
                    " entries cannot be taken back; game.arc is unchanged\n");
      EXPECT_TRUE(bench.archive("game.arc") == compacted);
      tool_result listed = bench.revert("fix.apf", "game.arc", {"--json"});
      checked_document(listed, {"revert", false, "game.arc", 1});
      EXPECT_EQ(document::parse(listed.out)["refused"], refused);
      EXPECT_TRUE(bench.archive("game.arc") == compacted);
    }
  }
}

// The two orders the manual gives keep a revert possible: revert, then compact, which gives the
// compacted pristine archive; or compact the pristine archive, make the patch from it, apply,
// and revert, which gives the compacted archive back byte for byte.
TEST(RevertPatch, TheOrdersThatKeepARevertPossible) {
  const std::map<std::int32_t, bytes> edits = {{1, pattern(30, 2)}, {2, movie(60, 1, 1)}};
  patch_bench bench;
  bench.copy_base("pristine.arc", bench.base);
  compact(bench, "pristine.arc", true);
  const bytes compacted_pristine = bench.archive("pristine.arc");
  ASSERT_LT(compacted_pristine.size(), bench.base.size());

  bench.make("fix.apf", "edits", edits);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  ASSERT_EQ(bench.revert("fix.apf", "game.arc").exit_status, 0);
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  compact(bench, "game.arc", true);
  EXPECT_TRUE(bench.archive("game.arc") == compacted_pristine);

  bench.base = compacted_pristine;
  bench.copy_base("base.arc", bench.base);
  bench.make("compacted.apf", "edits", edits);
  ASSERT_EQ(bench.apply("compacted.apf", "game.arc").exit_status, 0);
  tool_result reverted = bench.revert("compacted.apf", "game.arc");
  ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
  EXPECT_TRUE(bench.archive("game.arc") == compacted_pristine);
}

TEST(RevertPatch, UndoAfterARevertGivesTheAppliedArchiveBack) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  bytes applied = bench.archive("game.arc");
  ASSERT_EQ(bench.revert("fix.apf", "game.arc").exit_status, 0);
  ASSERT_FALSE(bench.archive("game.arc") == applied);

  tool_result undone = run_tool(bench.dir.path(), {"--undo", "game.arc"});
  EXPECT_EQ(undone.exit_status, 0) << undone.err;
  EXPECT_EQ(undone.out,
            "Undoing the last run: 676 bytes put back in 3 places, the archive grown back from 700 "
            "to 1280 bytes\n");
  EXPECT_TRUE(bench.archive("game.arc") == applied);
}

}  // namespace
}  // namespace arcpatch::testing

namespace arcpatch::testing {
namespace {

// Where an apply of the patch keeps the old data its movies overwrite: beside the archive, named
// after it and the first 8 bytes of the digest the patch ends with.
std::string kept_name(const patch_bench& bench, const std::string& patch,
                      const std::string& archive) {
  bytes file = bench.archive(patch);
  std::string name = archive + ".arcpatch-kept-";
  char digits[3];
  for (std::size_t i = file.size() - 16; i < file.size() - 8; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", std::to_integer<unsigned>(file[i]));
    name += digits;
  }
  return name;
}

// The patch leaves the movie's old bytes out; the apply keeps them beside the archive before it
// writes, and the revert puts them back from there, then takes the kept file away.
TEST(RevertPatch, TakesBackAPatchWithoutOverwrittenDataFromTheBytesKeptByItsApply) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  ASSERT_EQ(read_patch(bench.archive("fix.apf")).flags, 1u);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  const std::string kept = kept_name(bench, "fix.apf", "game.arc");
  ASSERT_TRUE(fs::is_regular_file(bench.dir / kept)) << kept;
  bytes applied = bench.archive("game.arc");

  tool_result dry = bench.revert("fix.apf", "game.arc", {"-n"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_TRUE(bench.archive("game.arc") == applied);
  EXPECT_TRUE(fs::exists(bench.dir / kept));

  tool_result reverted = bench.revert("fix.apf", "game.arc");
  ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
  EXPECT_EQ(reverted.err, "");
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  EXPECT_FALSE(fs::exists(bench.dir / kept));
  for (const std::string& name : bench.names()) {
    EXPECT_EQ(name.find(".arcpatch-kept-"), std::string::npos) << name;
  }
}

// The dry run decodes the movie's old bytes, from the patch or from the kept file, as its checks
// and its run read them: not a file, not a folder appears beside the archive, and the kept file
// stays.
TEST(RevertPatch, ADryRunMakesNothingOnTheDisk) {
  struct source_case {
    const char* what;
    std::vector<std::string> make_options;
    bool kept;
  };
  const source_case cases[] = {
      {"a movie from a --revertible patch", {"--revertible"}, false},
      {"a movie from the bytes kept by its apply", {}, true},
  };
  for (const source_case& c : cases) {
    SCOPED_TRACE(c.what);
    patch_bench bench;
    bench.make("fix.apf", "edits", translation, c.make_options);
    bench.copy_base("game.arc", bench.base);
    ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
    const bytes applied = bench.archive("game.arc");
    const std::set<std::string> before = bench.names();
    ASSERT_EQ(before.count(kept_name(bench, "fix.apf", "game.arc")), c.kept ? 1u : 0u);
    names_made_in made(bench.dir.path());

    tool_result dry = bench.revert("fix.apf", "game.arc", {"-n"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(dry.out,
              "fix.apf: game.arc would be cut from 1280 to 700 bytes: the new data it appended "
              "ended it\n"
              "Inserting fix.apf:00002.raw\nISMOV\n"
              "entry 2 (fix.apf:00002.raw): rewrite in place at offset 100, 60 bytes of 60\n");
    EXPECT_EQ(made.names(), std::set<std::string>{});
    EXPECT_EQ(bench.names(), before);
    EXPECT_TRUE(bench.archive("game.arc") == applied);
  }
}

// On a copy without the kept file only a patch made with --revertible is taken back; the other
// is refused, naming its movie, with the copy unchanged.
TEST(RevertPatch, ACopyWithoutTheKeptBytesTakesBackOnlyARevertiblePatch) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  tool_result made = run_tool(
      bench.dir.path(), {"--make-patch", "any.apf", "--revertible", "-C", "edits", "base.arc"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  bytes applied = bench.archive("game.arc");
  bench.copy_base("copy.arc", applied);

  tool_result refused = bench.revert("fix.apf", "copy.arc");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "arcpatch: fix.apf: entry 2 is a movie whose overwritten old data this patch does not "
            "carry, and no kept copy of it is beside copy.arc (make the patch with --revertible "
            "to take it back anywhere)\n"
            "arcpatch: fix.apf: not reverted: 1 of its 3 entries cannot be taken back; copy.arc "
            "is unchanged\n");
  EXPECT_TRUE(bench.archive("copy.arc") == applied);
  EXPECT_FALSE(fs::exists(bench.dir / "copy.arc.arcpatch-journal"));

  ASSERT_EQ(read_patch(bench.archive("any.apf")).flags, 0u);
  tool_result anywhere = bench.revert("any.apf", "copy.arc");
  ASSERT_EQ(anywhere.exit_status, 0) << anywhere.err;
  EXPECT_TRUE(front(bench.archive("copy.arc"), bench.base.size()) == bench.base);
}

// A kept file is read as any file: each change to it is refused before the archive changes, and
// the file stays as it is for the user to look at.
TEST(RevertPatch, RefusesAKeptFileThatWasChangedWithTheArchiveUnchanged) {
  struct tamper_case {
    const char* what;
    void (*change)(bytes& kept, const bytes& other_patch_kept);
    const char* message;
    // The file the refusal names: the kept file, or the patch where the kept bytes, proven with
    // the rest of the movie's slot as the revert leaves it, are not its old data.
    const char* named = nullptr;
  };
  const tamper_case cases[] = {
      {"a flipped bit", [](bytes& k, const bytes&) { k[k.size() / 2] ^= std::byte{4}; },
       "damaged: its "},
      {"cut short", [](bytes& k, const bytes&) { k.resize(k.size() - 1); }, "damaged: its "},
      {"another patch's", [](bytes& k, const bytes& other) { k = other; },
       "was kept for another patch than fix.apf"},
      {"another archive's fingerprint, resealed",
       [](bytes& k, const bytes&) {
         k[32] ^= std::byte{1};
         reseal(k);
       },
       "was kept for another archive"},
      {"an entry's old digest changed, resealed",
       [](bytes& k, const bytes&) {
         // Before the trailer (32 bytes) lie the one frame record (16) and the one entry record
         // (56), whose old digest is its bytes 24 to 40.
         k[k.size() - 32 - 16 - 56 + 30] ^= std::byte{1};
         reseal(k);
       },
       "is not the patch's movie 2"},
      {"its coded bytes changed, resealed",
       [](bytes& k, const bytes&) {
         k[49] ^= std::byte{0x20};
         reseal(k);
       },
       "entry 2: frame 0"},
      {"a stored byte of the old data changed, resealed",
       [](bytes& k, const bytes&) {
         // The movie's old bytes share nothing with its new data, so zstd stores them as they
         // are: the last coded byte, before the tables, is the last of them.
         k[k.size() - 32 - 16 - 56 - 1] ^= std::byte{1};
         reseal(k);
       },
       "entry 2 no longer has its old 64 bytes at offset 100", "fix.apf"},
  };
  for (const tamper_case& c : cases) {
    SCOPED_TRACE(c.what);
    patch_bench bench;
    bench.make("fix.apf", "edits", translation);
    bench.make("other.apf", "other", {{2, movie(50, 9, 2)}});
    bench.copy_base("game.arc", bench.base);
    bench.copy_base("spare.arc", bench.base);
    ASSERT_EQ(bench.apply("other.apf", "spare.arc").exit_status, 0);
    ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
    const std::string kept = kept_name(bench, "fix.apf", "game.arc");
    bytes changed = bench.archive(kept);
    c.change(changed, bench.archive(kept_name(bench, "other.apf", "spare.arc")));
    write_file(bench.dir / kept, changed);
    bytes applied = bench.archive("game.arc");

    tool_result refused = bench.revert("fix.apf", "game.arc");
    EXPECT_EQ(refused.exit_status, 1);
    const std::string named = c.named != nullptr ? c.named : kept;
    EXPECT_EQ(refused.err.rfind("arcpatch: " + named + ": ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_TRUE(bench.archive("game.arc") == applied);
    EXPECT_TRUE(bench.archive(kept) == changed);
  }
}

// Each patch keeps its own old bytes: a second patch over the same movie keeps what the first
// one wrote, and the two come back out in the reverse order.
TEST(RevertPatch, PatchesOverTheSameMovieKeepTheirOwnOldBytes) {
  patch_bench bench;
  bench.make("first.apf", "first", {{2, movie(60, 1, 1)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("first.apf", "game.arc").exit_status, 0);
  bytes after_first = bench.archive("game.arc");
  fs::create_directory(bench.dir / "second");
  write_file(bench.dir / "second" / raw_name(2), movie(56, 3, 0));
  ASSERT_EQ(run_tool(bench.dir.path(), {"--make-patch", "second.apf", "-C", "second", "game.arc"})
                .exit_status,
            0);
  ASSERT_EQ(bench.apply("second.apf", "game.arc").exit_status, 0);
  const std::string first_kept = kept_name(bench, "first.apf", "game.arc");
  const std::string second_kept = kept_name(bench, "second.apf", "game.arc");
  ASSERT_NE(first_kept, second_kept);
  EXPECT_TRUE(fs::exists(bench.dir / first_kept));
  EXPECT_TRUE(fs::exists(bench.dir / second_kept));

  ASSERT_EQ(bench.revert("second.apf", "game.arc").exit_status, 0);
  EXPECT_TRUE(bench.archive("game.arc") == after_first);
  EXPECT_FALSE(fs::exists(bench.dir / second_kept));
  ASSERT_EQ(bench.revert("first.apf", "game.arc").exit_status, 0);
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  EXPECT_FALSE(fs::exists(bench.dir / first_kept));
}

// Undoing an apply leaves its kept file, which a revert then never uses: the movie holds its old
// data again. The next apply of the patch keeps the bytes afresh in its place.
TEST(RevertPatch, AnUndoneApplyLeavesItsKeptFileForTheNextApply) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  const std::string kept = kept_name(bench, "fix.apf", "game.arc");
  ASSERT_EQ(run_tool(bench.dir.path(), {"--undo", "game.arc"}).exit_status, 0);
  ASSERT_TRUE(bench.archive("game.arc") == bench.base);
  EXPECT_TRUE(fs::exists(bench.dir / kept));
  write_file(bench.dir / kept, text_bytes("left over"));

  EXPECT_EQ(bench.revert("fix.apf", "game.arc").exit_status, 1);
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  ASSERT_EQ(bench.revert("fix.apf", "game.arc").exit_status, 0);
  EXPECT_TRUE(front(bench.archive("game.arc"), bench.base.size()) == bench.base);
  EXPECT_FALSE(fs::exists(bench.dir / kept));
}

// Through a symbolic link the old bytes are kept beside the archive itself, as its journal is, and
// under a name too long for the suffix the name is cut and tagged, as the journal's is; the revert
// finds them there by either name.
TEST(RevertPatch, KeepsTheOldBytesBesideTheRealArchiveUnderANameThatFits) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "symbolic links and 255-byte names are POSIX's";
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  // 230 bytes: the folder of an apply still fits beside it, the kept file's suffix does not.
  std::string long_name(226, 'k');
  long_name += ".arc";
  fs::create_directory(bench.dir / "real");
  for (const std::string& name : {std::string("game.arc"), long_name}) {
    SCOPED_TRACE(name.size());
    bench.copy_base("real/" + name, bench.base);
    fs::create_symlink("real/" + name, bench.dir / ("link-" + std::to_string(name.size())));
    const std::string link = "link-" + std::to_string(name.size());
    ASSERT_EQ(bench.apply("fix.apf", link).exit_status, 0);
    std::string kept = kept_name(bench, "fix.apf", name);
    if (kept.size() > 255) {
      char tag[18];
      std::snprintf(tag, sizeof tag, "-%016" PRIx64, XXH3_64bits(name.data(), name.size()));
      std::string suffix = kept.substr(name.size());
      kept = name.substr(0, 255 - 17 - suffix.size()) + tag + suffix;
    }
    EXPECT_TRUE(fs::is_regular_file(bench.dir / "real" / kept)) << kept;
    EXPECT_EQ(bench.names().count(kept), 0u);

    tool_result reverted = bench.revert("fix.apf", link);
    ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
    EXPECT_TRUE(front(bench.archive("real/" + name), bench.base.size()) == bench.base);
    EXPECT_FALSE(fs::exists(bench.dir / "real" / kept));
  }
}

}  // namespace
}  // namespace arcpatch::testing
