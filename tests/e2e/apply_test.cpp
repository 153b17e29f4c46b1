#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/patch_file_model.hpp"
#include "support/run_tool.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Four entries; entry 2 has 64 bytes of data at 100, a movie slot.
bytes base_archive() {
  return make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}, {8, 90, 4}}, 700);
}

bytes entry_data(const bytes& archive, std::int32_t index) {
  record_spec record = record_at(archive, index);
  return bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
}

std::string fingerprint_of(const bytes& archive) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, archive_fingerprint(archive));
  return text;
}

const std::string not_made_from =
    " bytes that this patch was not made from (another version of the game, or another patch "
    "changed it)\n";

// A base archive and folders of replacement files, each made into a patch on the base. The
// base itself stays as it is; each test applies the patches to copies of it.
struct patch_bench {
  temp_dir dir;
  bytes base = base_archive();

  patch_bench() { write_file(dir / "base.arc", base); }

  // Writes the files into `folder` and makes `patch` of them on the base.
  void make(const std::string& patch, const std::string& folder,
            const std::map<std::int32_t, bytes>& files) {
    fs::create_directory(dir / folder);
    for (const auto& [index, data] : files) write_file(dir / folder / raw_name(index), data);
    tool_result made = run_tool(dir.path(), {"--make-patch", patch, "-C", folder, "base.arc"});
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

// Entry 0's file holds its data already and is left out of the patch; entry 1 grows, entry 2 is
// a movie and entry 3 is new text of its old size.
const std::map<std::int32_t, bytes> translation = {
    {0, entry_data(base_archive(), 0)},
    {1, pattern(30, 2)},
    {2, movie(60, 1, 1)},
    {3, pattern(8, 7)},
};

TEST(ApplyPatch, GivesWhatTheRunFromItsFilesGives) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bytes expected = bench.run_from_files("edits");
  ASSERT_FALSE(expected == bench.base);
  bench.copy_base("game.arc", bench.base);

  tool_result applied = bench.apply("fix.apf", "game.arc");
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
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
  bench.base = make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}, {8, 120, 4}}, 700);
  bench.copy_base("base.arc", bench.base);
  bench.make("film.apf", "film", {{2, movie(60, 1, 1)}, {3, entry_data(bench.base, 3)}});
  bytes expected = bench.run_from_files("film");
  bench.copy_base("game.arc", bench.base);

  tool_result applied = bench.apply("film.apf", "game.arc");
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_TRUE(bench.archive("game.arc") == expected);
  EXPECT_TRUE(entry_data(expected, 3) == entry_data(bench.base, 3));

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
  other[static_cast<std::size_t>(record_at(other, 3).offset)] ^= std::byte{1};
  struct refusal_case {
    const char* what;
    bool other_identity;
    std::string identity_line;
  };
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
  std::copy(text.begin(), text.end(), half.begin() + record_at(half, 3).offset);
  bytes other = bench.base;
  other[static_cast<std::size_t>(record_at(other, 1).offset)] ^= std::byte{1};
  struct dry_case {
    const char* what;
    bytes archive;
    int status;
    std::string verdicts;
  };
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
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
}

TEST(ApplyPatch, PatchesOfDifferentEntriesApplyInEitherOrder) {
  patch_bench bench;
  bench.make("texts.apf", "texts", {{1, pattern(30, 2)}});
  bench.make("film.apf", "film", {{2, movie(60, 1, 1)}, {3, pattern(20, 4)}});
  for (const auto& order : {std::vector<std::string>{"texts.apf", "film.apf"},
                            std::vector<std::string>{"film.apf", "texts.apf"}}) {
    SCOPED_TRACE(order.front() + " first");
    bench.copy_base("game.arc", bench.base);
    for (const std::string& patch : order) {
      tool_result applied = bench.apply(patch, "game.arc");
      ASSERT_EQ(applied.exit_status, 0) << applied.err;
    }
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
  patch[patch.size() / 2] ^= std::byte{0x10};
  write_file(bench.dir / "fix.apf", patch);
  bench.copy_base("game.arc", bench.base);
  tool_result refused = bench.apply("fix.apf", "game.arc");
  EXPECT_EQ(refused.exit_status, 1);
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
  full.standard_output = "/dev/full";
  tool_result failed = run_tool(bench.dir.path(), {"--apply", "fix.apf", "game.arc"}, full);
  EXPECT_EQ(failed.exit_status, 1) << failed.err;
  EXPECT_TRUE(bench.archive("game.arc") == bench.base);
  std::set<std::string> after = bench.names();
  after.erase("game.arc.arcpatch-journal");
  EXPECT_EQ(after, before);
}

// A killed apply leaves its folder of decoded data; the next apply to that archive takes it
// away, and nothing else: not another archive's, not a name of another shape.
TEST(ApplyPatch, TakesAwayTheFolderAKilledApplyLeft) {
  patch_bench bench;
  bench.make("fix.apf", "edits", translation);
  bench.copy_base("game.arc", bench.base);
  const std::string left = ".game.arc.apply-0123456789abcdef";
  const std::string others[] = {".other.arc.apply-0123456789abcdef", ".game.arc.apply-kept"};
  for (const std::string& name : {left, others[0], others[1]}) {
    fs::create_directory(bench.dir / name);
    write_file(bench.dir / name / raw_name(1), pattern(30, 2));
  }
  ASSERT_EQ(bench.apply("fix.apf", "game.arc").exit_status, 0);
  EXPECT_FALSE(fs::exists(bench.dir / left));
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(bench.dir / name / raw_name(1)));
}

// The bytes from `from` on, to compare what a revert leaves past the base's end.
bytes tail(const bytes& archive, std::size_t from) {
  return bytes(archive.begin() + static_cast<std::ptrdiff_t>(from), archive.end());
}

TEST(RevertPatch, GivesTheBaseBackAndLeavesTheAppendedDataUnreferenced) {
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
            "fix.apf: 38 bytes of the new data of 2 entries stay in game.arc, unreferenced\n"
            "Inserting fix.apf:00002.raw\nISMOV\n");
  bytes now = bench.archive("game.arc");
  ASSERT_EQ(now.size(), applied.size());
  // The table, the movie's slot and every other byte of the base are the base's again.
  EXPECT_TRUE(bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(bench.base.size())) ==
              bench.base);
  EXPECT_TRUE(tail(now, bench.base.size()) == tail(applied, bench.base.size()));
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
  EXPECT_TRUE(bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(bench.base.size())) ==
              bench.base);
}

TEST(RevertPatch, TakesOnePatchOutAndLeavesALaterOneIn) {
  patch_bench bench;
  bench.make("film.apf", "film", {{1, pattern(30, 2)}, {2, movie(60, 1, 1)}});
  bench.make("texts.apf", "texts", {{3, pattern(20, 4)}});
  bench.copy_base("game.arc", bench.base);
  ASSERT_EQ(bench.apply("film.apf", "game.arc").exit_status, 0);
  ASSERT_EQ(bench.apply("texts.apf", "game.arc").exit_status, 0);
  bytes both = bench.archive("game.arc");

  tool_result reverted = bench.revert("film.apf", "game.arc");
  ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
  bytes now = bench.archive("game.arc");
  EXPECT_EQ(now.size(), both.size());
  for (std::int32_t index : {0, 1, 2}) {
    SCOPED_TRACE("entry " + std::to_string(index));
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
  }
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

bytes front(const bytes& archive, std::size_t length) {
  return bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length));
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
  bytes now = bench.archive("game.arc");
  EXPECT_TRUE(front(now, bench.base.size()) == bench.base);
  EXPECT_TRUE(tail(now, bench.base.size()) == tail(applied, bench.base.size()));
  EXPECT_FALSE(fs::exists(bench.dir / kept));
  for (const std::string& name : bench.names()) {
    EXPECT_EQ(name.find(".arcpatch-kept-"), std::string::npos) << name;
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
       "entry 2: the kept old data does not match the patch's digest of it"},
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
    EXPECT_EQ(refused.err.rfind("arcpatch: " + kept + ": ", 0), 0u) << refused.err;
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
