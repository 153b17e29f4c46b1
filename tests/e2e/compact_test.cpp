/*
 * Runs the tool with --compact on generated archives and checks that unreferenced bytes go while
 * the entries keep their data. A list of record_spec gives the layout, noisy_archive turns it into
 * bytes, and compaction_faults compares the archive before and after, an empty string meaning that
 * no promise was broken. Fixed layouts and seeded random ones take this path; the remaining tests
 * pin exact figures for small layouts and follow what a compaction means for undo, manifests and
 * patches. Where a test runs the tool several times the order counts, since a run acts on the
 * archive the one before it left.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/compaction_model.hpp"
#include "support/run_tool.hpp"

// --compact as a user sees it: what it says, what it leaves, and what it refuses.
namespace arcpatch::testing {
namespace {

constexpr std::int32_t KiB = 1024;
constexpr std::int32_t MiB = KiB * KiB;

struct compact_case {
  const char* what;
  std::vector<record_spec> records;
  // The length of the whole file in bytes. It may go past the last record, which leaves a tail
  // that no record refers to, or fall short of a record's end.
  std::size_t length;
};

// Takes the last record in the list, not the furthest one, so it gives the end of the data only
// when the last record also ends last. The list must not be empty.
std::int32_t end_of(const std::vector<record_spec>& records) {
  return records.back().offset + records.back().size;
}

std::vector<compact_case> cases() {
  std::vector<compact_case> all;
  // The pairs are a gap and then a size: 300 KiB of gap come before an entry of 70 KiB. The
  // record_spec lists below start with the size, followed by the offset.
  auto wide = spaced({{5000, 1000}, {300 * KiB, 70 * KiB}, {1, 2}, {2 * MiB, 3 * MiB / 2}});
  all.push_back({"gaps larger than the entries", wide, static_cast<std::size_t>(end_of(wide)) + 9});
  // These entries are longer than the distance they move, so their old and new places overlap. A 3
  // MiB entry that moves by some 300 bytes is written over its own old data, and copying it in the
  // wrong direction would spoil it.
  auto narrow = spaced({{300, 3 * MiB}, {17, 3 * MiB / 2 + 5}, {5, 100}, {1, 2 * MiB}});
  all.push_back({"gaps smaller than the entries that move past them", narrow,
                 static_cast<std::size_t>(end_of(narrow)) + 4000});
  // Offsets on multiples of 2048, 512, 16 and 2, each after a gap.
  std::vector<record_spec> aligned = {{3000, 8192, 1},   {700, 16384 + 512, 2},
                                      {10, 40000, 3},    {5, 50002, 4},
                                      {MiB, 2 * MiB, 5}, {0, 3 * MiB + 2048, 6}};
  all.push_back({"offsets on multiples of powers of two", aligned, 3 * MiB + 4096});
  // Entry 1 is a duplicate of entry 0, entry 3 overlaps entry 2's end, entry 4 lies inside 2.
  std::vector<record_spec> shared = {{5000, 10000, 1}, {5000, 10000, 2}, {9000, 40000, 3},
                                     {3000, 48000, 4}, {100, 41000, 5},  {0, 60000, 6}};
  // Entries 0 and 1 both cover 10000 to 15000. Entry 2 covers 40000 to 49000, so entry 3, from
  // 48000 to 51000, has 1000 bytes in common with it, and entry 4 takes all its bytes, 41000 to
  // 41100, from it.
  all.push_back({"records that share and overlap data", shared, 80000});
  // Entry 1's size is negative, entry 2 starts in the table, entry 4 runs past the end.
  std::vector<record_spec> outside = {{1000, 5000, 1}, {-4, 9000, 2},    {100, 40, 3},
                                      {64, 20000, 4},  {9000, 30000, 5}, {70, 25000, 6}};
  // Six entries make the table 4 + 6 * 16 = 100 bytes long, so entry 2, from 40 to 140, begins
  // inside it. Entry 4 would end at 39000, which is 4000 bytes past the end of the file.
  all.push_back({"records whose data lies outside the data area", outside, 35000});
  auto packed = spaced({{0, 100}, {0, 200}});
  all.push_back({"only unreferenced bytes at the end", packed,
                 static_cast<std::size_t>(end_of(packed)) + 70000});
  return all;
}

// Only a count of 1 takes the singular; 0 gives "0 entries".
std::string entries_word(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// Compares the two tables index by index, which works because a compaction keeps each entry under
// its index. The count must not exceed the entries of either archive.
std::size_t moved_entries(const bytes& before, const bytes& after, std::int32_t count) {
  std::size_t moved = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    if (record_at(before, i).offset != record_at(after, i).offset) ++moved;
  }
  return moved;
}

// -n says what it would do and changes nothing; --output writes the compacted archive and leaves
// the archive alone; in place it leaves the same bytes, which keep every promise; once more, it
// finds nothing to do.
TEST(Compact, KeepsEveryEntryAndGivesBackTheRest) {
  unsigned seed = 1;
  for (const compact_case& c : cases()) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const bytes original = noisy_archive(c.records, c.length, seed++);
    write_file(dir / "game.arc", original);

    tool_result dry = run_tool(dir.path(), {"--compact", "-n", "game.arc"});
    ASSERT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_TRUE(read_file(dir / "game.arc") == original);
    EXPECT_FALSE(std::filesystem::exists(dir / "game.arc.arcpatch-journal"));

    // This comes before the run in place, so that both start from the same original and their
    // results can be compared byte for byte.
    tool_result copy = run_tool(dir.path(), {"--compact", "--output=copy.arc", "game.arc"});
    ASSERT_EQ(copy.exit_status, 0) << copy.err;
    EXPECT_TRUE(read_file(dir / "game.arc") == original);
    const bytes copied = read_file(dir / "copy.arc");
    EXPECT_EQ(compaction_faults(original, copied), "");

    tool_result run = run_tool(dir.path(), {"--compact", "game.arc"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const bytes compacted = read_file(dir / "game.arc");
    EXPECT_EQ(compaction_faults(original, compacted), "");
    EXPECT_TRUE(compacted == copied);
    // Keeps a tool that does nothing from passing: each of these layouts has bytes to give back.
    EXPECT_FALSE(compacted == original);

    auto count = static_cast<std::int32_t>(c.records.size());
    // The expected figures are computed from the archives, so the report is checked against what
    // really happened. The subtraction is unsigned and would wrap if the compacted archive were
    // the longer one.
    std::string plan = std::to_string(original.size() - compacted.size()) + " bytes and ";
    std::string moved = entries_word(moved_entries(original, compacted, count));
    std::string cut =
        std::to_string(original.size()) + " to " + std::to_string(compacted.size()) + " bytes\n";
    // Only the first line of the dry run is compared. Without a line break find returns npos,
    // adding 1 wraps to 0, and the empty string fails the comparison.
    EXPECT_EQ(dry.out.substr(0, dry.out.find('\n') + 1),
              "Would give back " + plan + "move " + moved + ", the archive cut from " + cut);
    EXPECT_EQ(run.out, "Giving back " + plan + "moving " + moved + ", the archive cut from " + cut);
    // A copy leaves the archive's length alone, so this line ends with the size of the copy
    // instead of the cut.
    EXPECT_EQ(copy.out, "Giving back " + plan + "moving " + moved + ": the copy is " +
                            std::to_string(compacted.size()) + " bytes\n");

    // Padding that keeps offsets on their multiples may remain, and a second run must not count it
    // as something to give back.
    tool_result again = run_tool(dir.path(), {"--compact", "game.arc"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(again.out,
              "Nothing to compact: the data area holds no unreferenced bytes but alignment "
              "padding\n");
    EXPECT_TRUE(read_file(dir / "game.arc") == compacted);
  }
}

// Archives of random layouts: any number of entries, sizes, gaps, alignments, shared data.
TEST(Compact, KeepsEveryPromiseOnRandomArchives) {
  // The seed is fixed and the generator's numbers are used directly, without a distribution, whose
  // results may differ between standard libraries. A failing round therefore comes back the same.
  std::mt19937 random(0xC0FFEE);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto count = static_cast<std::int32_t>(1 + random() % 24);
    std::vector<record_spec> records;
    // The first byte after the table, which takes 4 bytes for the count and 16 for each entry:
    // with 24 entries that is 388.
    std::int32_t at = 4 + 16 * count;
    for (std::int32_t i = 0; i < count; ++i) {
      // i > 0 is tested first, because with no records yet the remainder by records.size() would
      // divide by zero.
      if (i > 0 && random() % 6 == 0) {
        // Shares the data of an earlier entry, or part of it.
        record_spec earlier = records[random() % records.size()];
        // An empty entry gets no skip, again to avoid dividing by zero. Otherwise skip is less
        // than the size, so at least one byte is shared: 100 bytes at 1000 with a skip of 30
        // become 70 bytes at 1030.
        std::int32_t skip =
            earlier.size > 0 ? static_cast<std::int32_t>(random() % earlier.size) : 0;
        records.push_back({earlier.size - skip, earlier.offset + skip, 0u + i});
        // at stays where it is, since this entry adds no data of its own.
        continue;
      }
      at += static_cast<std::int32_t>(random() % 3 == 0 ? 0 : random() % (200 * KiB));
      // Rounds up to a multiple of 2048: 5000 + 2047 is 7047, which divides to 3 and gives 6144,
      // while 4096 stays 4096.
      if (random() % 4 == 0) at = (at + 2047) / 2048 * 2048;
      auto size = static_cast<std::int32_t>(random() % 5 == 0 ? 0 : random() % (300 * KiB));
      records.push_back({size, at, 0u + i});
      at += size;
    }
    temp_dir dir;
    // at is now the end of the furthest data, so each record lies inside the file, followed by a
    // tail of 0 to 4999 bytes. Even 24 entries with the largest gaps and sizes come to about 12
    // MiB, well within 32 bits.
    const bytes original =
        noisy_archive(records, static_cast<std::size_t>(at) + random() % 5000, 100 + round);
    write_file(dir / "game.arc", original);
    tool_result run = run_tool(dir.path(), {"--compact", "game.arc"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // A random layout may have nothing to give back, so the test does not ask that the archive
    // changed.
    EXPECT_EQ(compaction_faults(original, read_file(dir / "game.arc")), "");
  }
}

TEST(Compact, VerboseSaysWhereEachEntryGoes) {
  temp_dir dir;
  // Entry 0 keeps its offset's multiple of 8, entry 1 its multiple of 2048, where it lies
  // already, and entry 2 its multiple of 8, past entry 1.
  const bytes original = noisy_archive({{100, 1000, 1}, {50, 2048, 2}, {30, 3000, 3}}, 4000, 7);
  write_file(dir / "game.arc", original);
  tool_result run = run_tool(dir.path(), {"--compact", "-v", "game.arc"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The table ends at 4 + 3 * 16 = 52, so entry 0 goes to 56 and ends at 156. Entry 1 stays from
  // 2048 to 2098 and gets no line. Entry 2 goes to 2104 and ends at 2134, which leaves 4000 - 2134
  // = 1866 bytes to give back.
  EXPECT_EQ(run.out,
            "Giving back 1866 bytes and moving 2 entries, the archive cut from 4000 to 2134 "
            "bytes\n"
            "entry 0: 100 bytes from offset 1000 to 56\n"
            "entry 2: 30 bytes from offset 3000 to 2104\n");
  EXPECT_EQ(compaction_faults(original, read_file(dir / "game.arc")), "");
}

TEST(Compact, TheDocumentSaysWhatWasGivenBack) {
  temp_dir dir;
  const bytes original = noisy_archive({{100, 1000, 1}, {30, 3000, 3}}, 4000, 8);
  write_file(dir / "game.arc", original);
  tool_result run = run_tool(dir.path(), {"--compact", "--json", "game.arc"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // parse throws on anything but one whole document, so a stray report line on standard output
  // would fail the test too.
  nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["mode"], "compact");
  const nlohmann::json& compaction = document["compaction"];
  EXPECT_EQ(compaction["length_before"], 4000);
  // Both offsets are multiples of 8: 40 and 144 are the first past the table and entry 0.
  EXPECT_EQ(compaction["length_after"], 174);
  EXPECT_EQ(compaction["bytes_given_back"], 4000 - 174);
  // Both entries move, 100 + 30 bytes.
  EXPECT_EQ(compaction["bytes_moved"], 130);
  EXPECT_EQ(compaction["moved"].size(), 2u);
  // Whole objects are compared, so an extra or missing key fails as well.
  EXPECT_EQ(compaction["moved"][1],
            nlohmann::json({{"index", 1}, {"size", 30}, {"old_offset", 3000}, {"offset", 144}}));
}

// Refusals leave every byte as it was.
TEST(Compact, RefusesAnUndoAndAnOutputThatExists) {
  temp_dir dir;
  const bytes original = noisy_archive({{100, 1000, 1}, {30, 3000, 3}}, 4000, 9);
  write_file(dir / "game.arc", original);
  write_file(dir / "taken.arc", pattern(10, 1));
  tool_result taken = run_tool(dir.path(), {"--compact", "--output=taken.arc", "game.arc"});
  EXPECT_EQ(taken.exit_status, 1);
  EXPECT_EQ(taken.out, "");
  EXPECT_EQ(taken.err, "arcpatch: taken.arc: exists already: --output writes a new file\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == original);
  EXPECT_TRUE(read_file(dir / "taken.arc") == pattern(10, 1));

  ASSERT_EQ(run_tool(dir.path(), {"--compact", "game.arc"}).exit_status, 0);
  const bytes compacted = read_file(dir / "game.arc");
  // The dry run has to be refused just like the real one. The 3826 bytes in the message are 4000 -
  // 174, the new end of entry 1.
  for (bool dry : {true, false}) {
    std::vector<std::string> words = {"--undo", "game.arc"};
    if (dry) words.insert(words.begin(), "-n");
    tool_result undo = run_tool(dir.path(), words);
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.err,
              "arcpatch: game.arc: cannot undo the last run: it was a compaction, and the journal "
              "game.arc.arcpatch-journal does not hold the 3826 bytes it gave back, nor the "
              "places the data moved from\n");
    EXPECT_TRUE(read_file(dir / "game.arc") == compacted);
  }
}

// A compaction moves data and keeps what each entry holds: a manifest made before it still
// matches entry for entry. A patch made before it finds its entries' old data moved, which its
// apply refuses, and --status says so; one made from the compacted archive is not applied, then
// applied, and stays applied through a compaction.
TEST(Compact, LeavesWhatVerifyAndStatusReadAsItWas) {
  temp_dir dir;
  const bytes original = noisy_archive({{100, 1000, 1}, {30, 3000, 3}, {50, 5000, 4}}, 6000, 5);
  write_file(dir / "game.arc", original);
  // This file lies in the working directory through all the runs, yet a compaction must not insert
  // it: the manifest still has to match afterwards.
  write_file(dir / raw_name(1), pattern(70, 7));
  ASSERT_EQ(run_tool(dir.path(), {"--make-manifest=v1.apm", "game.arc"}).exit_status, 0);
  ASSERT_EQ(run_tool(dir.path(), {"--make-patch=before.apf", "game.arc"}).exit_status, 0);

  ASSERT_EQ(run_tool(dir.path(), {"--compact", "game.arc"}).exit_status, 0);
  const bytes compacted = read_file(dir / "game.arc");
  // Entry 1 has to have moved, from 3000 to 160, or before.apf would still find its data in place
  // and the checks on it would prove nothing.
  ASSERT_NE(record_at(compacted, 1).offset, record_at(original, 1).offset);
  EXPECT_EQ(compaction_faults(original, compacted), "");
  tool_result verified = run_tool(dir.path(), {"--verify=v1.apm", "game.arc"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_NE(verified.out.find("v1: all 3 entries match\n"), std::string::npos) << verified.out;
  tool_result moved = run_tool(dir.path(), {"--status=before.apf", "game.arc"});
  // --status only reports, so it exits with 0 even for a patch whose --apply is refused with 1.
  EXPECT_EQ(moved.exit_status, 0) << moved.err;
  EXPECT_EQ(moved.out, "before.apf: not applied: 1 entry; other data on 1\n");
  EXPECT_EQ(run_tool(dir.path(), {"--apply=before.apf", "game.arc"}).exit_status, 1);
  EXPECT_TRUE(read_file(dir / "game.arc") == compacted);

  ASSERT_EQ(run_tool(dir.path(), {"--make-patch=after.apf", "game.arc"}).exit_status, 0);
  EXPECT_EQ(run_tool(dir.path(), {"--status=after.apf", "game.arc"}).out,
            "after.apf: not applied: 1 entry\n");
  // The 70 new bytes do not fit between entry 1 at 160 and entry 2 at 192, so they must lie
  // elsewhere, and the 30 old bytes are left for the next compaction to give back.
  ASSERT_EQ(run_tool(dir.path(), {"--apply=after.apf", "game.arc"}).exit_status, 0);
  ASSERT_EQ(run_tool(dir.path(), {"--compact", "game.arc"}).exit_status, 0);
  EXPECT_EQ(run_tool(dir.path(), {"--status=after.apf", "game.arc"}).out,
            "after.apf: applied: 1 entry\n");
  // The manifest describes the data from before the patch, so verifying now has to report entry 1
  // and exit with 1.
  tool_result differs = run_tool(dir.path(), {"--verify=v1.apm", "game.arc"});
  EXPECT_EQ(differs.exit_status, 1);
  EXPECT_NE(differs.out.find("entry 1 differs: 70 bytes, the release had 30\n"), std::string::npos)
      << differs.out;
}

}  // namespace
}  // namespace arcpatch::testing
