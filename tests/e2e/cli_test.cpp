/*
 * Runs the arcpatch command-line tool on archives built in temporary folders and checks its exit
 * status, its output and the bytes it leaves. The table-driven tests describe each situation as a
 * cli_case and hand it to check, which lays out the files, runs the tool and picks the expected
 * archive by the exit status. The other tests call run_tool themselves, because they need another
 * path, output device, lock or a snapshot of the folder. A refusal is expected to leave the
 * archive as it was: status 2 answers a command line that makes no sense, status 1 a run that
 * could not be carried out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/archive_lock.hpp"
#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// The cases fill this by position, so the order of the fields matters. A case may stop early: what
// it leaves out keeps its default, which describes a run on game.arc that succeeds, prints nothing
// and changes nothing.
struct cli_case {
  const char* what;
  bytes archive;                       // written to game.arc in the working directory
  std::map<std::string, bytes> files;  // written beside it
  // Runs after the archive and the files are written, so it can link to them or change their
  // permissions; null means no such step.
  std::function<void(const fs::path&)> prepare = nullptr;
  std::vector<std::string> arguments = {"game.arc"};
  int exit_status = 0;
  std::string out;
  std::string err;
  // Keyed by entry index, and read by check only when exit_status is 0.
  std::map<std::int32_t, bytes> applied;  // what a successful run must have put in
};

// Each case gets a folder of its own, which is also the tool's working directory, so one case's
// replacements cannot be picked up by the next.
void check(const cli_case& c) {
  SCOPED_TRACE(c.what);
  temp_dir dir;
  write_file(dir / "game.arc", c.archive);
  for (const auto& [name, content] : c.files) write_file(dir / name, content);
  if (c.prepare) c.prepare(dir.path());
  tool_result result = run_tool(dir.path(), c.arguments);
  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  // A failed run must leave the archive byte for byte as written, even when its output already
  // names insertions: nothing of an entry reported before the failure may remain.
  bytes expected = c.exit_status == 0 ? expected_patch(c.archive, c.applied) : c.archive;
  // The comparison is made inside EXPECT_TRUE so that a failure prints the message and not both
  // byte arrays.
  EXPECT_TRUE(read_file(dir / "game.arc") == expected) << "the archive's bytes differ";
}

TEST(Cli, ReportsEachReplacementAndExitsZero) {
  // The first case lists its files out of order, and they still have to be reported by ascending
  // index. Its 60-byte movie fits the 64 bytes of entry 2 and adds the ISMOV line, and the empty
  // 00000.raw counts as a replacement that leaves entry 0 without data. 1.raw lacks the five
  // digits and 00004.raw is one past the last index, 3, so both are passed over silently. Four
  // zero bytes are a whole archive with a count of 0, where even index 0 is past the end.
  const cli_case cases[] = {
      {"appends and a movie",
       four_small_entries(),
       {{"00002.raw", movie(60, 1, 1)}, {"00003.raw", pattern(30, 2)}, {"00000.raw", {}}},
       nullptr,
       {"game.arc"},
       0,
       "Inserting 00000.raw\nInserting 00002.raw\nISMOV\nInserting 00003.raw\n",
       "",
       {{0, {}}, {2, movie(60, 1, 1)}, {3, pattern(30, 2)}}},
      {"nothing to replace",
       four_small_entries(),
       {{"1.raw", pattern(3, 3)}, {"00004.raw", pattern(3, 3)}}},
      {"an empty table", byte_values({0, 0, 0, 0}), {{"00000.raw", pattern(3, 3)}}},
      {"a link to a regular file is followed",
       four_small_entries(),
       {{"edited.bin", pattern(9, 4)}},
       [](const fs::path& d) { fs::create_symlink("edited.bin", d / "00001.raw"); },
       {"game.arc"},
       0,
       "Inserting 00001.raw\n",
       "",
       {{1, pattern(9, 4)}}},
  };
  for (const auto& c : cases) check(c);
}

// The archive's path is used as given, in any script; the replacements are still looked for in
// the working directory.
TEST(Cli, PatchesAnArchiveElsewhereUnderAnyName) {
  struct place_case {
    const char* directory;
    const char* archive;
  };
  // The first element spells out its type so that the list's element type can be deduced; the
  // second can then be plain braces.
  for (const place_case c : {place_case{"data", "game.arc"}, {"Übersetzung", "ゲーム.arc"}}) {
    SCOPED_TRACE(c.archive);
    temp_dir dir;
    fs::create_directory(dir / c.directory);
    write_file(dir / c.directory / c.archive, four_small_entries());
    write_file(dir / "00001.raw", pattern(9, 5));
    std::string path = std::string(c.directory) + "/" + c.archive;
    tool_result patched = run_tool(dir.path(), {path});
    EXPECT_EQ(patched.exit_status, 0);
    EXPECT_EQ(patched.out, "Inserting 00001.raw\n");
    EXPECT_EQ(patched.err, "");
    EXPECT_TRUE(read_file(dir / c.directory / c.archive) ==
                expected_patch(four_small_entries(), {{1, pattern(9, 5)}}));

    // The folder exists and only the file is missing. The message must repeat the path as it was
    // given, non-ASCII letters included.
    std::string missing = std::string(c.directory) + "/Ärger.arc";
    tool_result refused = run_tool(dir.path(), {missing});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "arcpatch: " + missing + ": cannot open for update: No such file or directory\n");
  }
}

TEST(Cli, RefusesAndLeavesTheArchiveAsItWas) {
  // The inner lambda captures name by value because it runs later, inside check, when the outer
  // lambda's parameter is gone. The pointer stays good as long as it points to a string literal.
  auto chmod_none = [](const char* name) {
    return [name](const fs::path& d) { fs::permissions(d / name, fs::perms::none); };
  };
  // A vector and not an array, because more cases are added below where the platform and the user
  // allow them. The limits are worth tracing: 0x80000000 read as a signed 32-bit count is
  // -2147483648, 65537 is one above the largest count, 3 entries need 4 + 3 * 16 = 52 bytes, and a
  // movie of 65 bytes is one too long for entry 2. Where a good replacement comes before the bad
  // one, its Inserting line stays in the output although the archive must end up unchanged.
  std::vector<cli_case> cases = {
      {"no archive argument",
       four_small_entries(),
       {},
       nullptr,
       {},
       2,
       "",
       "arcpatch: missing archive operand\nusage: arcpatch [OPTION]... ARCHIVE\n"},
      {"a missing archive",
       four_small_entries(),
       {},
       nullptr,
       {"missing.arc"},
       1,
       "",
       "arcpatch: missing.arc: cannot open for update: No such file or directory\n"},
      {"an empty archive path",
       four_small_entries(),
       {},
       nullptr,
       {""},
       1,
       "",
       "arcpatch: the archive path is empty\n"},
      {"an archive that is a directory",
       four_small_entries(),
       {},
       [](const fs::path& d) { fs::create_directory(d / "dir.arc"); },
       {"dir.arc"},
       1,
       "",
       "arcpatch: dir.arc: cannot open for update: Is a directory\n"},
      {"an empty archive",
       {},
       {{"00000.raw", pattern(3, 1)}},
       nullptr,
       {"game.arc"},
       1,
       "",
       "arcpatch: game.arc: too short for an archive: 0 bytes, the entry count alone needs 4\n"},
      {"a negative entry count",
       with_entry_count(0x80000000u, 64),
       {{"00000.raw", pattern(3, 1)}},
       nullptr,
       {"game.arc"},
       1,
       "",
       "arcpatch: game.arc: entry count -2147483648 is outside 0 to 65536\n"},
      {"too many entries",
       with_entry_count(65537, 64),
       {},
       nullptr,
       {"game.arc"},
       1,
       "",
       "arcpatch: game.arc: entry count 65537 is outside 0 to 65536\n"},
      {"a table longer than the file",
       with_entry_count(3, 20),
       {{"00000.raw", pattern(3, 1)}},
       nullptr,
       {"game.arc"},
       1,
       "",
       "arcpatch: game.arc: too short for its entry table: 3 entries need 52 bytes, the file "
       "has 20\n"},
      {"a replacement that is a directory, after an append",
       four_small_entries(),
       {{"00000.raw", pattern(700, 1)}},
       [](const fs::path& d) { fs::create_directory(d / "00001.raw"); },
       {"game.arc"},
       1,
       "Inserting 00000.raw\n",
       "arcpatch: 00001.raw: not a regular file\n"},
      {"a movie longer than its slot",
       four_small_entries(),
       {{"00001.raw", pattern(10, 1)}, {"00002.raw", movie(65, 2, 1)}},
       nullptr,
       {"game.arc"},
       1,
       "Inserting 00001.raw\nInserting 00002.raw\n",
       "arcpatch: 00002.raw: movie data of 65 bytes is longer than the 64 bytes of entry 2\n"},
      {"a movie for an entry whose record holds a negative size",
       make_archive({{8, 70, 1}, {-5, 100, 2}}, 700),
       {{"00001.raw", movie(8, 2)}},
       nullptr,
       {"game.arc"},
       1,
       "Inserting 00001.raw\n",
       "arcpatch: 00001.raw: movie data of 8 bytes cannot go into entry 1: its record holds a "
       "negative size, -5\n"},
      // Read while it is appended to, it would seem to grow; checked before it is read at all.
      {"a replacement that is the archive itself, after an append",
       four_small_entries(),
       {{"00000.raw", pattern(700, 1)}},
       [](const fs::path& d) { fs::create_hard_link(d / "game.arc", d / "00003.raw"); },
       {"game.arc"},
       1,
       "Inserting 00000.raw\n",
       "arcpatch: 00003.raw: is the archive itself\n"},
  };
  // Wine leaves dangling symbolic links out of directory listings, so arcpatch.exe never sees
  // this one; Windows lists a dangling link, and opening it fails as on Linux.
  if (!tool_runs_under_wine()) {
    cases.push_back({"a dangling link named like a replacement",
                     four_small_entries(),
                     {},
                     [](const fs::path& d) { fs::create_symlink("gone.bin", d / "00001.raw"); },
                     {"game.arc"},
                     1,
                     "",
                     "arcpatch: 00001.raw: cannot open for reading: No such file or directory\n"});
  }
  // Root is not held back by permission bits, so both opens would succeed and the expected errors
  // would not come.
  if (!running_as_root()) {
    cases.push_back({"an unreadable replacement",
                     four_small_entries(),
                     {{"00003.raw", pattern(5, 1)}},
                     chmod_none("00003.raw"),
                     {"game.arc"},
                     1,
                     "",
                     "arcpatch: 00003.raw: cannot open for reading: Permission denied\n"});
    // The archive keeps its read permission: the tool's open for update is refused, yet check can
    // still read the file back to compare it.
    cases.push_back(
        {"an archive without write permission",
         four_small_entries(),
         {{"00003.raw", pattern(5, 1)}},
         [](const fs::path& d) { fs::permissions(d / "game.arc", fs::perms::owner_read); },
         {"game.arc"},
         1,
         "",
         "arcpatch: game.arc: cannot open for update: Permission denied\n"});
  }
  for (const auto& c : cases) check(c);
}

// A script that reads the lines must not get a changed archive whose report it never saw.
TEST(Cli, OutputThatCannotBeWrittenStopsTheRun) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not reach /dev/full";
  temp_dir dir;
  bytes original = four_small_entries();
  write_file(dir / "game.arc", original);
  // One replacement is a movie and the other is not, so neither kind may leave a trace when the
  // report fails.
  write_file(dir / "00001.raw", pattern(700, 1));
  write_file(dir / "00002.raw", movie(60, 2, 1));
  tool_options full;
  // Writes to this device fail for lack of space, while the folder with the archive still has
  // room.
  full.standard_output = "/dev/full";
  tool_result result = run_tool(dir.path(), {"game.arc"}, full);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "arcpatch: standard output: cannot write: No space left on device\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == original);
}

// The folder's files by name, with their bytes; a folder's are empty.
std::map<std::string, bytes> folder_files(const fs::path& folder) {
  // Comparing maps goes by name, so the unspecified order of the directory iterator does not
  // matter. What lies inside a subfolder is not looked at.
  std::map<std::string, bytes> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    found[item.path().filename().string()] = item.is_directory() ? bytes{} : read_file(item.path());
  }
  return found;
}

// A word after the archive was meant for something, and a patch file where the archive goes
// was meant to be applied: each is refused before anything is opened for writing, and says so.
TEST(Cli, ANewcomersMistakesAreRefusedAndNamed) {
  temp_dir dir;
  write_file(dir / "game.arc", four_small_entries());
  fs::create_directory(dir / "edits");
  write_file(dir / "edits" / "00001.raw", pattern(30, 1));
  // An ASSERT, because the command lines below depend on fix.apf being there.
  ASSERT_EQ(run_tool(dir.path(), {"--make-patch=fix.apf", "-C", "edits", "game.arc"}).exit_status,
            0);
  fs::create_directory(dir / "out");
  // Taken once, after the setup: no mistake may change anything, so each run is compared with this
  // same snapshot, which would also show a new.apf that should not exist.
  const std::map<std::string, bytes> before = folder_files(dir.path());
  const std::string usage = "usage: arcpatch [OPTION]... ARCHIVE\n";
  const std::string a_patch =
      "arcpatch: fix.apf: is a patch file, not an archive: apply it with arcpatch "
      "--apply=fix.apf ARCHIVE\n";
  struct mistake {
    std::vector<std::string> arguments;
    std::string err;
  };
  // There are three kinds of answer. A second operand after the archive is named, with the usage
  // line. A patch followed by an archive gets the --apply command with that archive filled in. A
  // patch in the archive's place gets the same advice with the word ARCHIVE and no usage line,
  // whatever the mode.
  const mistake mistakes[] = {
      {{"game.arc", "fix.apf"},
       "arcpatch: unexpected operand 'fix.apf' after the archive 'game.arc': only -x takes more "
       "(the entries to extract)\n" +
           usage},
      {{"--undo", "game.arc", "fix.apf"},
       "arcpatch: unexpected operand 'fix.apf' after the archive 'game.arc': only -x takes more "
       "(the entries to extract)\n" +
           usage},
      {{"fix.apf", "game.arc"},
       "arcpatch: 'fix.apf' is a patch file, not an archive: apply it with arcpatch "
       "--apply=fix.apf game.arc\n" +
           usage},
      {{"fix.apf"}, a_patch},
      {{"-n", "fix.apf"}, a_patch},
      {{"-x", "-C", "out", "fix.apf"}, a_patch},
      {{"--undo", "fix.apf"}, a_patch},
      {{"--apply=fix.apf", "fix.apf"}, a_patch},
      {{"--revert=fix.apf", "fix.apf"}, a_patch},
      {{"--make-patch=new.apf", "fix.apf"}, a_patch},
  };
  for (const mistake& m : mistakes) {
    SCOPED_TRACE(m.arguments.front() + " " + m.arguments.back());
    tool_result result = run_tool(dir.path(), m.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, m.err);
    EXPECT_TRUE(folder_files(dir.path()) == before) << "a file was written or changed";
    // The snapshot holds only the name of this folder, so files extracted into it would go
    // unnoticed without this check.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

// Opening for update must not create the file, or a mistyped name would leave a stray file behind.
TEST(Cli, MissingArchiveIsNotCreated) {
  temp_dir dir;
  EXPECT_EQ(run_tool(dir.path(), {"missing.arc"}).exit_status, 1);
  EXPECT_FALSE(fs::exists(dir / "missing.arc"));
}

TEST(Cli, ArchiveInUseByAnotherRunIsRefused) {
  temp_dir dir;
  write_file(dir / "game.arc", four_small_entries());
  write_file(dir / "00001.raw", pattern(5, 1));
  // A named local, so that it lives through the run; a temporary would be destroyed before the
  // tool started.
  archive_lock_holder another_run(dir / "game.arc");
  tool_result result = run_tool(dir.path(), {"game.arc"});
  EXPECT_EQ(result.exit_status, 1);
  // No Inserting line may appear: the run has to be refused before it reports a replacement.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "arcpatch: game.arc: in use by another run of arcpatch\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == four_small_entries());
}

}  // namespace
}  // namespace arcpatch::testing
