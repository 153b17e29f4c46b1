/*
 * Runs the command-line tool on small archives in temporary folders and checks its exit status,
 * its messages and the bytes it leaves behind. The undo tests share one path: write an archive and
 * replacement files, run the tool, disturb something or not, then ask for --undo and compare the
 * archive with a copy read earlier. The journal tests look at when a run keeps a journal, and at
 * runs refused because the journal's place is taken or cannot be written. Order matters
 * throughout: the snapshot an assertion compares with has to be read after the setup and before
 * the call under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

// Undo of the last run, and the journal that makes it possible, as a user sees them.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// The archive's name plus a suffix. The journal lies beside the archive, not in the folder the
// tool is run from, as the data/game.arc test shows.
const std::string journal_name = "game.arc.arcpatch-journal";
// Expected after an undo and after a run with --no-journal. An archive whose journal file is gone
// gets a longer message, so the tests tell the two states apart.
const std::string no_run = "arcpatch: game.arc: there is no run to undo\n";

struct undo_case {
  const char* what;
  // Entry index to new contents. The same map names the raw files and feeds expected_patch, so the
  // run and the model cannot drift apart.
  std::map<std::int32_t, bytes> edits;
  std::string plan;  // what the undo says it puts back
};

// A run, then -n --undo (nothing changes), --undo (the old archive, byte for byte, length
// included) and --undo again (nothing left to undo).
TEST(Undo, TakesBackTheLastRunOnce) {
  // The lengths follow from appended data starting at 768 and being padded to a multiple of 256.
  // In the first case 300 bytes end at 1068, so the next entry starts at 1280, and its 5 bytes are
  // padded to 1536. In the last, 1000 bytes end at 1768, padded to 1792. The movie counts are the
  // movie's own bytes plus 12: 60 + 12 = 72 and 64 + 12 = 76.
  const undo_case cases[] = {
      {"appends",
       {{0, pattern(300, 1)}, {3, pattern(5, 2)}},
       "48 bytes put back in 1 place, the archive cut from 1536 to 700 bytes"},
      {"a movie alone, which appends nothing",
       {{2, movie(60, 3, 1)}},
       "72 bytes put back in 2 places, the archive cut from 700 to 700 bytes"},
      {"appends and a movie",
       {{1, pattern(1000, 4)}, {2, movie(64, 5, 7)}},
       "76 bytes put back in 2 places, the archive cut from 1792 to 700 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    bytes original = four_small_entries();
    write_file(dir / "game.arc", original);
    for (const auto& [index, data] : c.edits) write_file(dir / raw_name(index), data);
    ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
    bytes patched = read_file(dir / "game.arc");
    // Checked against the model first, because an undo of a wrong patch would prove little. A
    // failed ASSERT leaves the whole test, so the remaining cases are not run.
    ASSERT_TRUE(patched == expected_patch(original, c.edits));

    tool_result dry = run_tool(dir.path(), {"-n", "--undo", "game.arc"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    // The dry run and the real one must announce the same plan; the opening words alone differ.
    EXPECT_EQ(dry.out, "Would undo the last run: " + c.plan + "\n");
    EXPECT_TRUE(read_file(dir / "game.arc") == patched);

    tool_result undo = run_tool(dir.path(), {"--undo", "game.arc"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(undo.out, "Undoing the last run: " + c.plan + "\n");
    EXPECT_EQ(undo.err, "");
    EXPECT_TRUE(read_file(dir / "game.arc") == original);

    // The first undo has to use up the recorded run. Were it still on offer, this call would apply
    // old bytes to an archive that already has them.
    tool_result again = run_tool(dir.path(), {"--undo", "game.arc"});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(again.err, no_run);
    EXPECT_TRUE(read_file(dir / "game.arc") == original);
  }
}

struct refusal_case {
  const char* what;
  // Gets the temporary folder once the journaled run has succeeded, and makes the change that the
  // undo must notice.
  std::function<void(const fs::path&)> after_the_run;
  std::vector<std::string> arguments;
  std::string err;
};

// Whatever came between, an undo that cannot put back exactly the archive before the last run
// changes nothing and says why. Only the change time that the run left counts the archive as
// untouched since: a copy has its own, whatever modification time it keeps, and an edit moves it
// on, whatever modification time it sets back.
TEST(Undo, RefusesAndChangesNothingWhenItCannotTakeTheRunBackExactly) {
  // The general reason, expected where the length, the bytes the run wrote, the entry table and
  // the appended data all still match.
  const std::string changed_since =
      "arcpatch: game.arc: cannot undo the last run: the archive has changed since (it was "
      "written to, or its attributes were, after that run)\n";
  // Every case starts from the same run: 300 bytes for entry 0, appended at 768, which leaves the
  // archive 1280 bytes long. The first four cases also write to the file, yet expect their own
  // message rather than changed_since, so the more exact reason has to win.
  const refusal_case cases[] = {
      {"the archive grew since",
       [](const fs::path& d) {
         bytes b = read_file(d / "game.arc");
         b.push_back(std::byte{1});
         write_file(d / "game.arc", b);
       },
       {"--undo", "game.arc"},
       "arcpatch: game.arc: cannot undo the last run: the archive has changed since (that run "
       "left it 1280 bytes long, it has 1281 now)\n"},
      {"a byte the run wrote changed since",
       [](const fs::path& d) {
         bytes b = read_file(d / "game.arc");
         // Flips one bit at byte 24. The length stays 1280, so a check of the length alone would
         // miss it.
         b[4 + 16 + 4] ^= std::byte{1};  // entry 0's record
         write_file(d / "game.arc", b);
       },
       {"--undo", "game.arc"},
       "arcpatch: game.arc: cannot undo the last run: the bytes it wrote in place have changed "
       "since\n"},
      {"another tool pointed a record at the data the run appended",
       [](const fs::path& d) {
         bytes b = read_file(d / "game.arc");
         // Gives entry 3, which the run left alone, the same 300 bytes at 768 that entry 0 now
         // uses. Cutting the archive back to 700 bytes would leave this record pointing past the
         // end.
         set_record(b, 3, {300, 768, record_at(b, 3).opaque});
         write_file(d / "game.arc", b);
       },
       {"--undo", "game.arc"},
       "arcpatch: game.arc: cannot undo the last run: the archive's entry table has changed "
       "since\n"},
      {"the data the run appended changed since",
       [](const fs::path& d) {
         bytes b = read_file(d / "game.arc");
         // Byte 773 lies inside the appended data, which covers 768 to 1067. An undo would cut it
         // off and lose the edit.
         b[768 + 5] ^= std::byte{1};
         write_file(d / "game.arc", b);
       },
       {"--undo", "game.arc"},
       "arcpatch: game.arc: cannot undo the last run: the data it appended has changed since\n"},
      {"an edit in place elsewhere",
       [](const fs::path& d) {
         bytes b = read_file(d / "game.arc");
         b[82] ^= std::byte{1};  // entry 1's data, which the run did not touch
         write_file(d / "game.arc", b);
       },
       {"--undo", "game.arc"},
       changed_since},
      {"a copy that keeps the modification time, put in its place (cp -p)",
       [](const fs::path& d) {
         // File times advance in coarse steps. Without the wait the copy could get the very change
         // time that the run left, and the case would pass or fail by chance.
         wait_for_a_later_file_time(d / "game.arc");
         fs::copy_file(d / "game.arc", d / "copy.arc");
         fs::last_write_time(d / "copy.arc", fs::last_write_time(d / "game.arc"));
         fs::rename(d / "copy.arc", d / "game.arc");
       },
       {"--undo", "game.arc"},
       changed_since},
      {"an edit in place, then the modification time set back (touch -r)",
       [](const fs::path& d) {
         // Has to be read before the edit, which moves the modification time on.
         auto modified = fs::last_write_time(d / "game.arc");
         wait_for_a_later_file_time(d / "game.arc");
         bytes b = read_file(d / "game.arc");
         overwrite_file(d / "game.arc", 82, {b[82] ^ std::byte{1}});  // entry 1's data
         fs::last_write_time(d / "game.arc", modified);
       },
       {"--undo", "game.arc"},
       changed_since},
      {"a run without the journal came since",
       [](const fs::path& d) {
         // With this file gone, the second run patches entry 1 alone. The journal on disk then
         // describes a run that is no longer the last one, and undoing it would skip over the
         // newer change.
         fs::remove(d / "00000.raw");
         write_file(d / "00001.raw", pattern(3, 9));
         // A failed ASSERT here returns from the lambda alone; the loop below still goes on to ask
         // for the undo.
         ASSERT_EQ(run_tool(d, {"--no-journal", "game.arc"}).exit_status, 0);
       },
       {"--undo", "game.arc"},
       no_run},
      {"no run ever kept a journal",
       [](const fs::path& d) { fs::remove(d / journal_name); },
       {"--undo", "game.arc"},
       "arcpatch: game.arc: there is no run to undo: it has no journal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "game.arc", four_small_entries());
    write_file(dir / "00000.raw", pattern(300, 1));
    ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
    c.after_the_run(dir.path());
    // Read after the disturbance: a refused undo must keep the other change too, not merely the
    // run's result.
    bytes before = read_file(dir / "game.arc");
    tool_result result = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    // Nothing may be announced on standard output before the refusal, or a user would read that an
    // undo had begun.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(read_file(dir / "game.arc") == before);
  }
}

// A run that is refused after it began to append gives the archive back as it found it, and
// with it the chance to undo the run before, with the journal or without.
TEST(Undo, StillTakesBackTheLastRunAfterARefusedOne) {
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "refused run with the journal" : "refused run with --no-journal");
    temp_dir dir;
    bytes original = four_small_entries();
    write_file(dir / "game.arc", original);
    write_file(dir / "00000.raw", pattern(300, 1));
    ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
    bytes patched = read_file(dir / "game.arc");

    // 00000.raw is still in the folder, so the second run has acceptable data for entries 0 and 1
    // before entry 2 stops it.
    write_file(dir / "00001.raw", pattern(40, 2));
    write_file(dir / "00002.raw", movie(65, 3, 1));  // one byte longer than entry 2's data
    std::vector<std::string> arguments = {"game.arc"};
    if (!journal) arguments.insert(arguments.begin(), "--no-journal");
    tool_result refused = run_tool(dir.path(), arguments);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "arcpatch: 00002.raw: movie data of 65 bytes is longer than the 64 bytes of entry "
              "2\n");
    // The archive must equal the first run's result, not the original: the refused run takes back
    // its own appends and nothing more.
    EXPECT_TRUE(read_file(dir / "game.arc") == patched);

    // Succeeds only if the refused run neither replaced nor used up the first run's journal.
    tool_result undo = run_tool(dir.path(), {"--undo", "game.arc"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_TRUE(read_file(dir / "game.arc") == original);
  }
}

// --no-journal keeps none; a planted file in the journal's place is never written through.
TEST(Journal, IsKeptOnlyWhereItIsTheToolsOwn) {
  {
    SCOPED_TRACE("--no-journal");
    temp_dir dir;
    write_file(dir / "game.arc", four_small_entries());
    write_file(dir / "00000.raw", pattern(300, 1));
    ASSERT_EQ(run_tool(dir.path(), {"--no-journal", "game.arc"}).exit_status, 0);
    EXPECT_FALSE(fs::exists(dir / journal_name));
  }
  // Stands after the --no-journal block, so that part is still tested under Wine; the skip ends
  // the test here.
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine shows Unix links as the files they lead to";
  struct planted_case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    // Searched for within the message, whose beginning is checked separately.
    std::string problem;
  };
  // Both links lead to the file victim, the symbolic one by a name relative to its own folder. A
  // tool that wrote its journal through either would change victim's 40 bytes.
  const planted_case cases[] = {
      {"a symbolic link", [](const fs::path& d) { fs::create_symlink("victim", d / journal_name); },
       "is a symbolic link"},
      {"a hard link",
       [](const fs::path& d) { fs::create_hard_link(d / "victim", d / journal_name); },
       "has 2 names (hard links), where a journal has one; it was left alone"},
      {"a directory", [](const fs::path& d) { fs::create_directory(d / journal_name); },
       "cannot open for update: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "game.arc", four_small_entries());
    write_file(dir / "victim", pattern(40, 7));
    write_file(dir / "00000.raw", pattern(300, 1));
    c.plant(dir.path());
    tool_result result = run_tool(dir.path(), {"game.arc"});
    EXPECT_EQ(result.exit_status, 1);
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the journal's name.
    EXPECT_EQ(result.err.rfind("arcpatch: " + journal_name + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
    EXPECT_TRUE(read_file(dir / "game.arc") == four_small_entries());
    EXPECT_TRUE(read_file(dir / "victim") == pattern(40, 7));
  }
}

// No journal, no run: a folder where the journal cannot be made refuses the run.
TEST(Journal, AFolderWhereItCannotBeMadeRefusesTheRun) {
  if (running_as_root()) GTEST_SKIP() << "permissions do not stop root";
  temp_dir dir;
  fs::create_directory(dir / "data");
  write_file(dir / "data" / "game.arc", four_small_entries());
  write_file(dir / "00000.raw", pattern(300, 1));
  // Taking write permission from the folder stops new names from being made in it, while the
  // archive itself can still be opened for writing. What fails is therefore the journal.
  fs::permissions(dir / "data", fs::perms::owner_write, fs::perm_options::remove);
  tool_result result = run_tool(dir.path(), {"data/game.arc"});
  // Given back before the checks, so that a failing one cannot leave a folder behind that is hard
  // to delete.
  fs::permissions(dir / "data", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("game.arc.arcpatch-journal: cannot open for update: Permission denied"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("--no-journal"), std::string::npos) << result.err;
  EXPECT_TRUE(read_file(dir / "data" / "game.arc") == four_small_entries());
  EXPECT_EQ(run_tool(dir.path(), {"--no-journal", "data/game.arc"}).exit_status, 0);
}

}  // namespace
}  // namespace arcpatch::testing
