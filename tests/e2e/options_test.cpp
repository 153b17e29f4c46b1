/*
 * Runs arcpatch on small archives built in temporary directories and checks the exit status, both
 * output streams and the bytes left in the archive. The text constants near the top encode the
 * exact sizes and offsets of the sample archive, so the sample and the constants have to change
 * together. The Options tests compare runs with those constants and with the patch the model
 * expects. The Progress tests run the tool on a terminal to see that its progress line is drawn,
 * can be turned off, and is erased at the end and before an error message. A successful run
 * changes its archive, so such runs do not share one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// In the cases below, each usage error ends with this line and exit status 2. A failure in the
// work itself, such as a directory that cannot be listed, gives status 1 and no usage line.
const std::string usage_line = "usage: arcpatch [OPTION]... ARCHIVE\n";
// ARCPATCH_VERSION has to expand to a string literal, since it is joined to its neighbours at
// compile time. The text is compared whole, so a change to the notice that --version prints must
// be made here too.
const std::string version_text =
    "arcpatch " ARCPATCH_VERSION
    "\nCopyright (c) 2026 the arcpatch developers\n"
    "MIT License: free to use, copy, change and pass on, with this notice; no warranty.\n";

// The build passes the directory in as a macro. The file's text is compared whole, so a change to
// the help needs a new golden file.
std::string golden(const std::string& name) { return slurp(fs::path(ARCPATCH_GOLDEN_DIR) / name); }

// Three entries; entry 1 has 40 bytes of data at 60. The edits lie in edits/.
struct sample {
  temp_dir dir;
  // The count and the table take 4 + 16 * 3 = 52 bytes, so the entries fill 52 to 60, 60 to 100
  // and 100 to 108. The file runs on to 300, which is no multiple of 256, so that an append has to
  // pad first.
  bytes original = make_archive({{8, 52, 1}, {40, 60, 2}, {8, 100, 3}}, 300);

  sample() {
    write_file(dir / "game.arc", original);
    fs::create_directory(dir / "edits");
    // 20 bytes do not fit into entry 0's 8, so this replacement is appended and its record moved.
    write_file(dir / "edits" / "00000.raw", pattern(20, 1));
    // A movie is rewritten where its entry lies: these 30 bytes fit into entry 1's 40, whereas 41
    // would be refused.
    write_file(dir / "edits" / "00001.raw", movie(30, 2));
  }
  // Lists the same two edits that the constructor writes to disk; if one list changes, the other
  // must follow. Entry 2 has no edit and keeps its data.
  bytes patched() const {
    return expected_patch(original, {{0, pattern(20, 1)}, {1, movie(30, 2)}});
  }
};

// The tool joins the replacement directory and a file name with its platform's separator.
const std::string slash = tool_runs_under_wine() ? "\\" : "/";
// Constants of one source file are initialised from top to bottom, so slash must stay above the
// names built from it, and these names above the expected outputs.
const std::string edit0 = "edits" + slash + "00000.raw";
const std::string edit1 = "edits" + slash + "00001.raw";
// ISMOV follows the second name only, because 00001.raw is the movie.
const std::string inserting = "Inserting " + edit0 + "\nInserting " + edit1 + "\nISMOV\n";
// What -v and -n print. The append starts at 512, the next multiple of 256 after the archive's 300
// bytes, hence 512 - 300 = 212 zero bytes before it. The data ends at 532 and is filled up to 768,
// hence 768 - 532 = 236 after it.
const std::string planned =
    "Inserting " + edit0 + "\n" + "entry 0 (" + edit0 +
    "): append at offset 512, 20 bytes, 212 zero bytes before, 236 after\n" + "Inserting " + edit1 +
    "\nISMOV\n" + "entry 1 (" + edit1 + "): rewrite in place at offset 60, 30 bytes of 40\n";

// One command line and its whole outcome. Both streams are compared in full, so an empty string
// means that nothing may be written there.
struct option_case {
  const char* what;
  std::vector<std::string> arguments;
  int exit_status;
  std::string out;
  std::string err;
  // True if the archive must hold both edits afterwards, false if it must be byte for byte as
  // before. A dry run is false although it exits with 0.
  bool patched;
};

TEST(Options, EachOptionAndEachUsageError) {
  // An abbreviation counts if it begins one option only: --dry stands for --dry-run, and an error
  // about it gives the full name, while --ver begins three options and is refused with all of them
  // listed. Short options may be joined: in -nq the n is accepted and the q is named in the error.
  // Help and version win over whatever follows them, even an unknown option.
  const option_case cases[] = {
      {"help", {"--help"}, 0, golden("help.txt"), "", false},
      {"short help, whatever follows", {"-h", "--bogus"}, 0, golden("help.txt"), "", false},
      {"version", {"--version"}, 0, version_text, "", false},
      {"short version", {"-V", "game.arc"}, 0, version_text, "", false},
      {"a directory of replacements", {"-C", "edits", "game.arc"}, 0, inserting, "", true},
      {"the long form, after the archive",
       {"game.arc", "--directory=edits"},
       0,
       inserting,
       "",
       true},
      {"verbose", {"-v", "-Cedits", "game.arc"}, 0, planned, "", true},
      {"verbose after the archive", {"game.arc", "-C", "edits", "--verbose"}, 0, planned, "", true},
      {"a dry run", {"--dry-run", "-C", "edits", "game.arc"}, 0, planned, "", false},
      {"no progress", {"--no-progress", "-C", "edits", "game.arc"}, 0, inserting, "", true},
      {"an unknown long option",
       {"--bogus", "game.arc"},
       2,
       "",
       "arcpatch: unknown option '--bogus'\n" + usage_line,
       false},
      {"an unknown option with a value",
       {"--bogus=1", "game.arc"},
       2,
       "",
       "arcpatch: unknown option '--bogus'\n" + usage_line,
       false},
      {"an unknown short option",
       {"-nq", "game.arc"},
       2,
       "",
       "arcpatch: unknown option '-q'\n" + usage_line,
       false},
      {"an unknown short option after a long one",
       {"--verbose", "-qn", "game.arc"},
       2,
       "",
       "arcpatch: unknown option '-q'\n" + usage_line,
       false},
      {"an abbreviation", {"--dry", "-C", "edits", "game.arc"}, 0, planned, "", false},
      {"an argument to an abbreviation that takes none",
       {"--dry=1", "game.arc"},
       2,
       "",
       "arcpatch: option '--dry-run' takes no argument\n" + usage_line,
       false},
      {"an abbreviation of two options",
       {"--ver", "game.arc"},
       2,
       "",
       "arcpatch: option '--ver' is ambiguous: '--verify', '--verbose' or '--version'\n" +
           usage_line,
       false},
      {"an empty long directory",
       {"--directory=", "game.arc"},
       2,
       "",
       "arcpatch: option '--directory' needs a directory, not an empty name\n" + usage_line,
       false},
      {"an argument to an option that takes none",
       {"--dry-run=yes", "game.arc"},
       2,
       "",
       "arcpatch: option '--dry-run' takes no argument\n" + usage_line,
       false},
      {"an empty directory",
       {"-C", "", "game.arc"},
       2,
       "",
       "arcpatch: option '-C' needs a directory, not an empty name\n" + usage_line,
       false},
      {"a missing directory argument",
       {"game.arc", "-C"},
       2,
       "",
       "arcpatch: option '-C' needs an argument\n" + usage_line,
       false},
      {"a missing long directory argument",
       {"game.arc", "--directory"},
       2,
       "",
       "arcpatch: option '--directory' needs an argument\n" + usage_line,
       false},
      {"options but no archive",
       {"-v", "-C", "edits"},
       2,
       "",
       "arcpatch: missing archive operand\n" + usage_line,
       false},
      {"a usage error opens nothing",
       {"--bogus", "missing.arc"},
       2,
       "",
       "arcpatch: unknown option '--bogus'\n" + usage_line,
       false},
      {"unchanged replacements skipped, and the changed ones placed",
       {"--skip-unchanged", "-C", "edits", "game.arc"},
       0,
       inserting,
       "",
       true},
      {"skip unchanged with a listing",
       {"-t", "--skip-unchanged", "game.arc"},
       2,
       "",
       "arcpatch: option '--skip-unchanged' does not go with '--list'\n" + usage_line,
       false},
      {"skip unchanged with an extraction",
       {"--skip-u", "-x", "game.arc"},
       2,
       "",
       "arcpatch: option '--skip-unchanged' does not go with '--extract'\n" + usage_line,
       false},
      {"skip unchanged with an undo",
       {"game.arc", "--undo", "--skip-unchanged"},
       2,
       "",
       "arcpatch: option '--skip-unchanged' does not go with '--undo'\n" + usage_line,
       false},
      {"a missing replacement directory",
       {"-C", "nowhere", "game.arc"},
       1,
       "",
       "arcpatch: nowhere: cannot list directory: No such file or directory\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, since a case that patches would leave the next one an archive with
    // other offsets and so another plan.
    sample s;
    tool_result result = run_tool(s.dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the archive's bytes.
    EXPECT_TRUE(read_file(s.dir / "game.arc") == (c.patched ? s.patched() : s.original));
  }
}

// The directory named with -C is looked at before the table is, so a wrong name is refused
// the same way whatever the archive holds.
TEST(Options, AMissingDirectoryIsRefusedWhateverTheTable) {
  // Four zero bytes are a count of 0 with no table after it, the smallest archive here. With no
  // entry to replace, a tool that read the table first could finish without ever looking at the
  // directory.
  const std::pair<const char*, bytes> archives[] = {
      {"an empty table", byte_values({0, 0, 0, 0})},
      {"three entries", make_archive({{8, 52, 1}, {40, 60, 2}, {8, 100, 3}}, 300)},
  };
  for (const auto& [what, archive] : archives) {
    SCOPED_TRACE(what);
    temp_dir dir;
    write_file(dir / "game.arc", archive);
    tool_result result = run_tool(dir.path(), {"-C", "nowhere", "game.arc"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "arcpatch: nowhere: cannot list directory: No such file or directory\n");
    EXPECT_TRUE(read_file(dir / "game.arc") == archive);
  }
}

// The archive itself is named -v. Without the double dash that name would be read as the verbose
// option and leave no archive operand. The output must be the short one, which shows that -v was
// not taken as an option as well.
TEST(Options, DoubleDashEndsTheOptions) {
  sample s;
  fs::rename(s.dir / "game.arc", s.dir / "-v");
  tool_result result = run_tool(s.dir.path(), {"-C", "edits", "--", "-v"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, inserting);
  EXPECT_TRUE(read_file(s.dir / "-v") == s.patched());
}

TEST(Options, ReplacementsElsewhereAreNotLookedUpBesideTheArchive) {
  sample s;
  fs::create_directory(s.dir / "work");
  // Entry 2 exists, so this file would be a valid replacement if the archive's own directory were
  // searched too. Its name must not turn up in the output, nor its data in the archive.
  write_file(s.dir / "00002.raw", pattern(5, 9));
  tool_result result = run_tool(s.dir / "work", {"-C", "../edits", "../game.arc"});
  EXPECT_EQ(result.exit_status, 0);
  // Names are printed as the directory was given on the command line, with ../ kept in front.
  EXPECT_EQ(result.out, "Inserting ../" + edit0 + "\nInserting ../" + edit1 + "\nISMOV\n");
  EXPECT_TRUE(read_file(s.dir / "game.arc") == s.patched());
}

// A dry run changes nothing, not even the modification time, and ends as the real run does.
TEST(Options, DryRunAgreesWithTheRealRun) {
  struct dry_case {
    const char* what;
    // Alters a fresh sample, given its directory, before either run sees it.
    std::function<void(const fs::path&)> change;
    int exit_status;
  };
  // Each failing case breaks one limit of the sample: 41 movie bytes for an entry of 40, a
  // directory where a file is needed, and an archive cut to 40 bytes when its table ends at 52.
  const dry_case cases[] = {
      {"everything fits", [](const fs::path&) {}, 0},
      {"a movie too long",
       [](const fs::path& d) { write_file(d / "edits" / "00001.raw", movie(41, 3)); }, 1},
      {"a replacement that is a directory",
       [](const fs::path& d) { fs::create_directory(d / "edits" / "00002.raw"); }, 1},
      {"an archive too short for its table",
       [](const fs::path& d) { fs::resize_file(d / "game.arc", 40); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sample s;
    c.change(s.dir.path());
    // Read after the change, because one of the cases shortens the archive itself.
    bytes before = read_file(s.dir / "game.arc");
    // With the time set an hour back, even a write that left the bytes the same would show as a
    // newer time, however coarse the file system's clock is.
    fs::last_write_time(s.dir / "game.arc",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back rather than computed, since the file system may round the time it stores.
    auto stamp = fs::last_write_time(s.dir / "game.arc");

    // The dry run has to come first: the real run may change the archive, and the plan with it.
    tool_result dry = run_tool(s.dir.path(), {"-n", "-C", "edits", "game.arc"});
    EXPECT_EQ(dry.exit_status, c.exit_status);
    EXPECT_TRUE(read_file(s.dir / "game.arc") == before);
    EXPECT_EQ(fs::last_write_time(s.dir / "game.arc"), stamp);

    // With -v the real run prints the plan lines that a dry run prints anyway, so the two outputs
    // can be compared whole.
    tool_result real = run_tool(s.dir.path(), {"-v", "-C", "edits", "game.arc"});
    EXPECT_EQ(real.exit_status, dry.exit_status);
    EXPECT_EQ(real.out, dry.out);
    EXPECT_EQ(real.err, dry.err);
  }
}

TEST(Options, DryRunRefusesAnArchiveTheRealRunCouldNotWrite) {
  // File permissions do not stop root from writing, so neither run would fail.
  if (running_as_root()) GTEST_SKIP() << "root may write any file";
  sample s;
  fs::permissions(s.dir / "game.arc", fs::perms::owner_read);
  tool_result dry = run_tool(s.dir.path(), {"-n", "-C", "edits", "game.arc"});
  tool_result real = run_tool(s.dir.path(), {"-C", "edits", "game.arc"});
  EXPECT_EQ(dry.exit_status, 1);
  EXPECT_EQ(dry.err, "arcpatch: game.arc: cannot open for update: Permission denied\n");
  EXPECT_EQ(real.err, dry.err);
}

// Enough replacements for a progress line.
struct busy_sample {
  temp_dir dir;
  // The archive is 4 + 16 * 1001 = 16020 bytes long, which is just its table. The replacements lie
  // beside it, so the runs need no -C.
  static constexpr std::int32_t count = 1001;

  busy_sample() {
    std::vector<record_spec> records(count, {1, 0, 0});
    write_file(dir / "game.arc", make_archive(records, 4 + 16 * count));
    for (std::int32_t i = 0; i < count; ++i) {
      write_file(dir / raw_name(i), pattern(3, static_cast<unsigned>(i)));
    }
  }
};

TEST(Progress, DrawnAndErasedOnATerminalOnly) {
  // Wine puts a console of its own between a Windows program and a Unix terminal, and redraws
  // what the program wrote in its own sequences, so the terminal never sees the program's bytes.
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine stands between the tool and the terminal";
  busy_sample s;
  tool_result shown = run_tool_on_terminal(s.dir.path(), {"game.arc"});
  EXPECT_EQ(shown.exit_status, 0);
  // The number before the slash depends on timing, so only the total and the wording are looked
  // for.
  EXPECT_NE(shown.err.find("/1001 replacements placed"), std::string::npos) << shown.err;
  // The erase sequence is four characters: carriage return, escape, [ and K. The size is tested
  // first because size() - 4 is unsigned and would wrap on a shorter text, making substr throw.
  EXPECT_TRUE(shown.err.size() >= 4 && shown.err.substr(shown.err.size() - 4) == "\r\033[K")
      << "the line is not erased at the end";

  // Still on a terminal, so the option alone accounts for the silence.
  busy_sample quiet;
  tool_result off = run_tool_on_terminal(quiet.dir.path(), {"--no-progress", "game.arc"});
  EXPECT_EQ(off.exit_status, 0);
  EXPECT_EQ(off.err, "");

  // No option this time, only no terminal. Standard output must match the run before, as progress
  // belongs to standard error.
  busy_sample piped;
  tool_result pipe = run_tool(piped.dir.path(), {"game.arc"});
  EXPECT_EQ(pipe.exit_status, 0);
  EXPECT_EQ(pipe.err, "");
  EXPECT_EQ(pipe.out, off.out);
}

// A run that fails while its line is on the screen takes the line away before the message, which
// then starts a line of its own.
TEST(Progress, ErasedBeforeTheMessageOfAFailure) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine stands between the tool and the terminal";
  temp_dir dir;
  bytes original = make_archive({{8, 52, 1}}, 100);
  write_file(dir / "game.arc", original);
  // Large enough that the line follows it alone; its marker, read last, shows a movie that the
  // entry's 8 bytes cannot hold.
  constexpr std::size_t size = std::size_t{72} << 20;
  // 72 MiB, with the marker starting 8 bytes before the end, so the whole file has to be read
  // before the run can fail.
  write_file(dir / "00000.raw", movie(size, 1, size - 8));
  tool_result result = run_tool_on_terminal(dir.path(), {"game.arc"});
  EXPECT_EQ(result.exit_status, 1);
  std::size_t message = result.err.find("arcpatch: 00000.raw: ");
  // Fatal, because the position is used for substr below, which would throw if the message were
  // not found.
  ASSERT_NE(message, std::string::npos) << result.err;
  EXPECT_NE(result.err.find("00000.raw: "), message) << "no progress line was drawn";
  // The four characters straight before the message must be the erase sequence, so nothing of the
  // progress line stays in front of it.
  EXPECT_EQ(result.err.substr(message - 4, 4), "\r\033[K") << result.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == original);
}

}  // namespace
}  // namespace arcpatch::testing
