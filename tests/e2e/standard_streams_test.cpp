#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

// Standard descriptors that are closed, or that a shell redirection points into the archive:
// whatever the run prints must never land in the archive.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

struct stream_run {
  const char* what;
  std::map<std::int32_t, bytes> edits;
  int exit_status;
};

// A run that prints several lines and changes the archive, and one that prints some and is
// refused after an append.
const stream_run runs[] = {
    {"a run that applies an append and a movie", {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}}, 0},
    {"a run refused for a movie too long", {{1, pattern(300, 1)}, {2, movie(65, 2, 3)}}, 1},
};

void lay_out(const temp_dir& dir, const stream_run& run) {
  write_file(dir / "game.arc", four_small_entries());
  for (const auto& [index, data] : run.edits) write_file(dir / raw_name(index), data);
}

std::string closed_list(unsigned closed) {
  std::string list;
  for (int fd = 0; fd <= 2; ++fd) {
    if ((closed & (1u << fd)) != 0) list += (list.empty() ? "" : ", ") + std::to_string(fd);
  }
  return list;
}

// A closed descriptor is the lowest free one: without its own null device in its place, the
// archive would be opened there and get the report or the message.
TEST(StandardStreams, ClosedDescriptorsTakeNothingOfTheRun) {
  // Wine's loader puts files of its own on closed standard descriptors before the program
  // starts, and its server then waits on them for good; a core test covers the Windows side.
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine hangs on closed standard descriptors";
  for (const stream_run& run : runs) {
    SCOPED_TRACE(run.what);
    temp_dir reference_dir;
    lay_out(reference_dir, run);
    tool_result reference = run_tool(reference_dir.path(), {"-v", "game.arc"});
    ASSERT_EQ(reference.exit_status, run.exit_status) << reference.err;
    ASSERT_FALSE(reference.out.empty());
    bytes expected = run.exit_status == 0 ? expected_patch(four_small_entries(), run.edits)
                                          : four_small_entries();

    for (unsigned closed = 1; closed < 8; ++closed) {
      SCOPED_TRACE("descriptors closed: " + closed_list(closed));
      temp_dir dir;
      lay_out(dir, run);
      tool_options options;
      for (int fd = 0; fd <= 2; ++fd) {
        if ((closed & (1u << fd)) != 0) options.redirections.push_back({fd});
      }
      tool_result result = run_tool(dir.path(), {"-v", "game.arc"}, options);
      EXPECT_EQ(result.exit_status, run.exit_status) << result.err;
      EXPECT_EQ(result.out, (closed & 2u) != 0 ? "" : reference.out);
      EXPECT_EQ(result.err, (closed & 4u) != 0 ? "" : reference.err);
      EXPECT_TRUE(read_file(dir / "game.arc") == expected) << "the archive's bytes differ";
    }
  }
}

struct redirection_case {
  const char* what;  // as a shell would write it
  std::vector<redirection> into_archive;
  std::vector<std::string> arguments;
  std::string err;  // what the collected standard error gets
};

TEST(StandardStreams, OutputIntoTheArchiveRefusesTheRun) {
  // Wine makes the standard handles of a program it starts from Unix descriptors, without the
  // volume they are on, so arcpatch.exe cannot see that they are the archive; a core test checks
  // a handle opened as a Windows shell opens `>>file`.
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  const int append = O_WRONLY | O_APPEND;
  const std::string output_refused = "arcpatch: game.arc: standard output is the archive itself\n";
  const redirection_case cases[] = {
      {">>game.arc", {{1, "game.arc", append}}, {"-v", "game.arc"}, output_refused},
      {"1<>game.arc", {{1, "game.arc", O_RDWR}}, {"-v", "game.arc"}, output_refused},
      {">>game.arc on a dry run", {{1, "game.arc", append}}, {"-n", "game.arc"}, output_refused},
      {">>game.arc with the archive named by another link",
       {{1, "game.arc", append}},
       {"-v", "link.arc"},
       "arcpatch: link.arc: standard output is the archive itself\n"},
      // The message that refuses the run must not be written into the archive either.
      {"2>>game.arc", {{2, "game.arc", append}}, {"-v", "game.arc"}, ""},
      {"2<>game.arc", {{2, "game.arc", O_RDWR}}, {"-v", "game.arc"}, ""},
      {">>game.arc 2>>game.arc",
       {{1, "game.arc", append}, {2, "game.arc", append}},
       {"-v", "game.arc"},
       ""},
  };
  for (const redirection_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    lay_out(dir, runs[0]);
    fs::create_hard_link(dir / "game.arc", dir / "link.arc");
    tool_options options;
    for (redirection change : c.into_archive) {
      change.file = dir / *change.file;
      options.redirections.push_back(change);
    }
    tool_result result = run_tool(dir.path(), c.arguments, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(read_file(dir / "game.arc") == four_small_entries())
        << "the archive's bytes differ";
  }
}

// A shell redirection into the archive or its journal, in every mode: the listing would land in
// the archive or over its entry count, a run's report over the journal's header while the run
// relies on it. Each is refused before a byte of the archive is read, and nothing changes: not
// the archive, not its journal, not an extraction's folder.
TEST(StandardStreams, OutputIntoTheArchiveOrItsJournalRefusesEveryMode) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  struct mode_case {
    const char* what;
    std::vector<std::string> arguments;
    bool json = false;
    // --progress=json writes its first line before the archive is opened.
    bool progress = false;
  };
  const mode_case modes[] = {
      {"-t", {"-t", "game.arc"}},
      {"-t --json", {"-t", "--json", "game.arc"}, true},
      {"-x", {"-x", "-C", "out", "game.arc"}},
      {"a patch run", {"-v", "game.arc"}},
      {"-n", {"-n", "game.arc"}},
      {"--undo", {"--undo", "game.arc"}},
      {"-t --json --progress=json", {"-t", "--json", "--progress=json", "game.arc"}, true, true},
      {"-x --progress=json", {"-x", "--progress=json", "-C", "out", "game.arc"}, false, true},
      {"a patch run with --progress=json", {"--progress=json", "-v", "game.arc"}, false, true},
      {"--undo --json --progress=json",
       {"--undo", "--json", "--progress=json", "game.arc"},
       true,
       true},
  };
  struct shell_redirection {
    const char* what;  // as a shell writes it, before the file's name
    int fd;
    int flags;
  };
  const shell_redirection redirections[] = {
      {">>", 1, O_WRONLY | O_APPEND},
      {"1<>", 1, O_RDWR},
      {"2>>", 2, O_WRONLY | O_APPEND},
      {"2<>", 2, O_RDWR},
  };
  struct target_case {
    const char* file;
    const char* what;  // what the refusal calls it
  };
  const target_case targets[] = {
      {"game.arc", "the archive itself"},
      {"game.arc.arcpatch-journal", "the archive's journal"},
  };
  for (const mode_case& mode : modes) {
    for (const shell_redirection& into : redirections) {
      for (const target_case& target : targets) {
        SCOPED_TRACE(std::string(mode.what) + " " + into.what + target.file);
        temp_dir dir;
        lay_out(dir, runs[0]);
        // A run that completed: the journal holds what --undo would take back.
        ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
        fs::create_directory(dir / "out");
        const bytes archive = read_file(dir / "game.arc");
        const bytes journal = read_file(dir / "game.arc.arcpatch-journal");
        tool_options options;
        options.redirections.push_back({into.fd, dir / target.file, into.flags});
        tool_result result = run_tool(dir.path(), mode.arguments, options);
        EXPECT_EQ(result.exit_status, 1);
        // The document of --json still says why, where standard output is not the archive's.
        if (mode.json && into.fd == 2) {
          EXPECT_NE(
              result.out.find(std::string("\"message\":\"standard error is ") + target.what + "\""),
              std::string::npos)
              << result.out;
        } else {
          EXPECT_EQ(result.out, "");
        }
        std::string refusal =
            into.fd == 1 ? std::string("arcpatch: game.arc: standard output is ") + target.what
                         : "";
        if (mode.progress && into.fd == 1) {
          EXPECT_NE(result.err.find("\n" + refusal + "\n"), std::string::npos) << result.err;
        } else {
          EXPECT_EQ(result.err, refusal.empty() ? "" : refusal + "\n");
        }
        EXPECT_TRUE(read_file(dir / "game.arc") == archive) << "the archive's bytes differ";
        EXPECT_TRUE(read_file(dir / "game.arc.arcpatch-journal") == journal)
            << "the journal's bytes differ";
        EXPECT_TRUE(fs::is_empty(dir / "out")) << "an extraction wrote files";
      }
    }
  }
}

// Both streams into the archive's files, each into another one: the refusal is not written into
// either.
TEST(StandardStreams, OutputIntoTheArchiveAndErrorIntoItsJournalPrintNothing) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  const char* files[] = {"game.arc", "game.arc.arcpatch-journal"};
  for (int output = 0; output < 2; ++output) {
    SCOPED_TRACE(std::string(">>") + files[output] + " 2>>" + files[1 - output]);
    temp_dir dir;
    lay_out(dir, runs[0]);
    ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
    const bytes archive = read_file(dir / "game.arc");
    const bytes journal = read_file(dir / "game.arc.arcpatch-journal");
    tool_options options;
    options.redirections = {{1, dir / files[output], O_WRONLY | O_APPEND},
                            {2, dir / files[1 - output], O_WRONLY | O_APPEND}};
    tool_result result = run_tool(dir.path(), {"-t", "game.arc"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(read_file(dir / "game.arc") == archive) << "the archive's bytes differ";
    EXPECT_TRUE(read_file(dir / "game.arc.arcpatch-journal") == journal)
        << "the journal's bytes differ";
  }
}

// The patch that --apply and --revert read is a file its maker hands out: a redirection into it
// (`>>fix.apf`, `2>>fix.apf`) would put the report, the document or the progress lines after its
// digest, where it reads as damaged from then on. Each is refused with the patch and the archive
// as they were, whether it was to succeed or not.
TEST(StandardStreams, OutputIntoThePatchRefusesApplyAndRevert) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  struct mode_case {
    const char* what;
    std::vector<std::string> arguments;
    bool applied_first;  // on the archive as the apply left it
  };
  const mode_case modes[] = {
      {"--apply -v", {"--apply=fix.apf", "-v", "game.arc"}, false},
      {"--apply --json --progress=json",
       {"--apply=fix.apf", "--json", "--progress=json", "game.arc"},
       false},
      {"--apply -n --json", {"--apply=fix.apf", "-n", "--json", "game.arc"}, false},
      {"--apply of the patch by a link", {"--apply=link.apf", "-v", "game.arc"}, false},
      {"--revert -v", {"--revert=fix.apf", "-v", "game.arc"}, true},
      {"--revert --json --progress=json",
       {"--revert=fix.apf", "--json", "--progress=json", "game.arc"},
       true},
  };
  const std::pair<const char*, redirection> redirections[] = {
      {">>fix.apf", {1, "fix.apf", O_WRONLY | O_APPEND}},
      {"1<>fix.apf", {1, "fix.apf", O_RDWR}},
      {"2>>fix.apf", {2, "fix.apf", O_WRONLY | O_APPEND}},
  };
  for (const mode_case& mode : modes) {
    for (const auto& [what, into] : redirections) {
      SCOPED_TRACE(std::string(mode.what) + " " + what);
      temp_dir dir;
      lay_out(dir, runs[0]);
      ASSERT_EQ(run_tool(dir.path(), {"--make-patch=fix.apf", "game.arc"}).exit_status, 0);
      fs::create_symlink("fix.apf", dir / "link.apf");
      if (mode.applied_first) {
        ASSERT_EQ(run_tool(dir.path(), {"--apply=fix.apf", "game.arc"}).exit_status, 0);
      }
      const bytes archive = read_file(dir / "game.arc");
      const bytes patch = read_file(dir / "fix.apf");
      tool_options options;
      redirection change = into;
      change.file = dir / *change.file;
      options.redirections.push_back(change);
      tool_result result = run_tool(dir.path(), mode.arguments, options);
      EXPECT_EQ(result.exit_status, 1) << result.err;
      const std::string named = mode.arguments[0].substr(mode.arguments[0].find('=') + 1);
      if (into.fd == 1) {
        EXPECT_NE(result.err.find("arcpatch: " + named + ": standard output is the patch file\n"),
                  std::string::npos)
            << result.err;
      }
      EXPECT_TRUE(read_file(dir / "fix.apf") == patch) << "the patch's bytes differ";
      EXPECT_TRUE(read_file(dir / "game.arc") == archive) << "the archive's bytes differ";
    }
  }
}

// The old bytes that an apply of a patch without them keeps beside the archive are all that can
// take its movie back out on this copy: a revert whose report went into them, or a second apply
// whose report went after them, would leave them unreadable. Each is refused with the file, the
// archive and the patch as they were.
TEST(StandardStreams, OutputIntoTheKeptOldBytesRefusesApplyAndRevert) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  const std::vector<std::vector<std::string>> modes = {
      {"--revert=fix.apf", "-v", "game.arc"},
      {"--revert=fix.apf", "-n", "--json", "game.arc"},
      {"--apply=fix.apf", "--json", "--progress=json", "game.arc"},
  };
  for (const std::vector<std::string>& mode : modes) {
    for (int fd : {1, 2}) {
      SCOPED_TRACE(mode[0] + " " + mode[1] + " into descriptor " + std::to_string(fd));
      temp_dir dir;
      lay_out(dir, runs[0]);
      ASSERT_EQ(run_tool(dir.path(), {"--make-patch=fix.apf", "game.arc"}).exit_status, 0);
      ASSERT_EQ(run_tool(dir.path(), {"--apply=fix.apf", "game.arc"}).exit_status, 0);
      std::vector<fs::path> kept;
      for (const fs::directory_entry& file : fs::directory_iterator(dir.path())) {
        if (file.path().filename().string().starts_with("game.arc.arcpatch-kept-")) {
          kept.push_back(file.path());
        }
      }
      ASSERT_EQ(kept.size(), 1u);
      const bytes archive = read_file(dir / "game.arc");
      const bytes old_bytes = read_file(kept[0]);
      tool_options options;
      options.redirections.push_back({fd, kept[0], O_WRONLY | O_APPEND});
      tool_result result = run_tool(dir.path(), mode, options);
      EXPECT_EQ(result.exit_status, 1) << result.err;
      if (fd == 1) {
        EXPECT_NE(result.err.find("arcpatch: " + kept[0].filename().string() +
                                  ": standard output is the old data kept for the patch\n"),
                  std::string::npos)
            << result.err;
      }
      EXPECT_TRUE(read_file(kept[0]) == old_bytes) << "the kept bytes differ";
      EXPECT_TRUE(read_file(dir / "game.arc") == archive) << "the archive's bytes differ";
    }
  }
}

// An extraction leaves its folder as it was when it refuses, and replaces a file only as a whole:
// a stream sent into a file it would write (`>>00001.raw`, an edit not yet put back) would get
// the lines, the document or the refusal appended to the person's edit. Each is refused with the
// file as it was.
TEST(StandardStreams, OutputIntoAnExtractedFileRefusesTheExtraction) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  const std::vector<std::vector<std::string>> extractions = {
      {"-x", "game.arc", "1"},
      {"-x", "--json", "game.arc", "1"},
      {"-x", "--json", "--force", "game.arc"},
      {"-x", "-n", "-v", "--json", "game.arc", "1"},
      {"-x", "-v", "--force", "game.arc", "2", "1"},
  };
  const std::pair<const char*, redirection> redirections[] = {
      {">>00001.raw", {1, "00001.raw", O_WRONLY | O_APPEND}},
      {"1<>00001.raw", {1, "00001.raw", O_RDWR}},
      {"2>>00001.raw", {2, "00001.raw", O_WRONLY | O_APPEND}},
  };
  const bytes edit = pattern(300, 1);
  for (const std::vector<std::string>& arguments : extractions) {
    for (const auto& [what, into] : redirections) {
      std::string command;
      for (const std::string& word : arguments) command += word + " ";
      SCOPED_TRACE(command + what);
      temp_dir dir;
      write_file(dir / "game.arc", four_small_entries());
      write_file(dir / "00001.raw", edit);
      tool_options options;
      redirection change = into;
      change.file = dir / *change.file;
      options.redirections.push_back(change);
      tool_result result = run_tool(dir.path(), arguments, options);
      EXPECT_EQ(result.exit_status, 1) << result.err;
      if (into.fd == 1) {
        EXPECT_EQ(result.err, "arcpatch: 00001.raw: standard output is this file\n");
      }
      EXPECT_TRUE(read_file(dir / "00001.raw") == edit) << "the edit's bytes differ";
      EXPECT_TRUE(read_file(dir / "game.arc") == four_small_entries())
          << "the archive's bytes differ";
    }
  }
}

// The folder of a mode's files: the edits that a patch run and --make-patch read (one a movie,
// one reached through a symbolic link, one by a second hard link), and a damaged archive that
// every mode refuses before it reads a replacement.
void lay_out_edits(const temp_dir& dir) {
  write_file(dir / "game.arc", four_small_entries());
  write_file(dir / "bad.arc", with_entry_count(70000, 64));
  write_file(dir / "00001.raw", pattern(300, 1));
  write_file(dir / "00002.raw", movie(60, 2, 3));
  fs::create_directory(dir / "kept");
  write_file(dir / "kept" / "edit.raw", pattern(200, 4));
  fs::create_symlink(fs::path("kept") / "edit.raw", dir / "00003.raw");
  fs::create_hard_link(dir / "00001.raw", dir / "copy.raw");
}

// What lies in the folder, every file by its bytes.
std::map<std::string, bytes> folder_bytes(const fs::path& dir) {
  std::map<std::string, bytes> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
    }
  }
  return files;
}

struct kept_file_case {
  std::string what;
  std::vector<std::string> arguments;
  std::string stream_file;  // what the stream is sent into
  std::string named;        // how the refusal names it
  std::string kept_as;      // what the refusal says it is
  bool patch_exists = false;
  // Of an extraction, whose standard output into a file it would replace is refused already
  // where it finds the file.
  bool error_only = false;
};

// Each mode that reads the replacement files, with a stream sent into each kind of them.
std::vector<kept_file_case> replacement_cases() {
  const std::pair<const char*, std::vector<std::string>> modes[] = {
      {"a patch run", {"-v", "game.arc"}},
      {"-n", {"-n", "game.arc"}},
      {"--skip-unchanged", {"--skip-unchanged", "-v", "game.arc"}},
      {"--json", {"--json", "game.arc"}},
      {"--progress=json", {"--progress=json", "-v", "game.arc"}},
      {"--make-patch", {"--make-patch=fix.apf", "game.arc"}},
      {"--make-patch --json --progress=json",
       {"--make-patch=fix.apf", "--json", "--progress=json", "game.arc"}},
      {"a run refused for its archive", {"bad.arc"}},
  };
  const std::pair<const char*, const char*> files[] = {
      {"00001.raw", "00001.raw"},
      {"00002.raw", "00002.raw"},  // a movie's, read twice
      {"copy.raw", "00001.raw"},
      {"kept/edit.raw", "00003.raw"},
  };
  std::vector<kept_file_case> cases;
  for (const auto& [mode, arguments] : modes) {
    for (const auto& [file, named] : files) {
      cases.push_back({mode, arguments, file, named, "a replacement file"});
    }
  }
  return cases;
}

// A stream sent into a file that the mode reads or writes besides the archive's would get the
// report, the document, the progress lines or the refusal: appended to a person's edit (a movie's
// changes between its two reads), over its first bytes, or after a patch's digest. Each is
// refused before anything is written, the first progress line and a refusal of the archive
// included, with every file as it was.
TEST(StandardStreams, OutputIntoAFileOfTheModeRefusesIt) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  std::vector<kept_file_case> cases = replacement_cases();
  cases.push_back({"--make-patch of a patch that exists",
                   {"--make-patch=fix.apf", "--json", "game.arc"},
                   "fix.apf",
                   "fix.apf",
                   "the patch file",
                   true});
  cases.push_back({"--status of a patch",
                   {"--status=fix.apf", "game.arc"},
                   "fix.apf",
                   "fix.apf",
                   "the patch file",
                   true});
  cases.push_back({"--verify of a file",
                   {"--verify=fix.apf", "--json", "game.arc"},
                   "fix.apf",
                   "fix.apf",
                   "the manifest",
                   true});
  cases.push_back({"--make-manifest --force over a file",
                   {"--make-manifest=fix.apf", "--force", "game.arc"},
                   "fix.apf",
                   "fix.apf",
                   "the manifest",
                   true});
  cases.push_back({"-x --progress=json",
                   {"-x", "--progress=json", "game.arc"},
                   "00001.raw",
                   "00001.raw",
                   "this file",
                   false,
                   true});
  cases.push_back({"-x --force --progress=json",
                   {"-x", "--force", "--progress=json", "game.arc", "1"},
                   "00001.raw",
                   "00001.raw",
                   "this file",
                   false,
                   true});
  cases.push_back({"-x of a damaged archive",
                   {"-x", "bad.arc"},
                   "00001.raw",
                   "00001.raw",
                   "this file",
                   false,
                   true});
  const std::pair<const char*, redirection> redirections[] = {
      {"1<>", {1, {}, O_RDWR}},
      {">>", {1, {}, O_WRONLY | O_APPEND}},
      {"2>>", {2, {}, O_WRONLY | O_APPEND}},
  };
  for (const kept_file_case& c : cases) {
    for (const auto& [what, into] : redirections) {
      if (c.error_only && into.fd != 2) continue;
      SCOPED_TRACE(c.what + " " + what + c.stream_file);
      temp_dir dir;
      lay_out_edits(dir);
      if (c.patch_exists) {
        ASSERT_EQ(run_tool(dir.path(), {"--make-patch=fix.apf", "game.arc"}).exit_status, 0);
      }
      const std::map<std::string, bytes> before = folder_bytes(dir.path());
      tool_options options;
      redirection change = into;
      change.file = dir / c.stream_file;
      options.redirections.push_back(change);
      tool_result result = run_tool(dir.path(), c.arguments, options);
      EXPECT_EQ(result.exit_status, 1) << result.err;
      bool json = std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end();
      if (into.fd == 2 && json) {
        EXPECT_NE(result.out.find("\"file\":\"" + c.named + "\",\"message\":\"standard error is " +
                                  c.kept_as + "\""),
                  std::string::npos)
            << result.out;
      } else {
        EXPECT_EQ(result.out, "");
      }
      const std::string refusal =
          into.fd == 1 ? "arcpatch: " + c.named + ": standard output is " + c.kept_as + "\n" : "";
      bool progress =
          std::find(c.arguments.begin(), c.arguments.end(), "--progress=json") != c.arguments.end();
      if (progress && into.fd == 1) {
        EXPECT_NE(result.err.find("\n" + refusal), std::string::npos) << result.err;
      } else {
        EXPECT_EQ(result.err, refusal);
      }
      EXPECT_TRUE(folder_bytes(dir.path()) == before) << "the folder's files differ";
    }
  }
}

// Both streams, one into the archive and one into an edit: the refusal of either is written
// into neither.
TEST(StandardStreams, OutputIntoTheArchiveAndErrorIntoAnEditPrintNothing) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  const char* files[] = {"game.arc", "00001.raw"};
  for (int output = 0; output < 2; ++output) {
    SCOPED_TRACE(std::string(">>") + files[output] + " 2>>" + files[1 - output]);
    temp_dir dir;
    lay_out_edits(dir);
    const std::map<std::string, bytes> before = folder_bytes(dir.path());
    tool_options options;
    options.redirections = {{1, dir / files[output], O_WRONLY | O_APPEND},
                            {2, dir / files[1 - output], O_WRONLY | O_APPEND}};
    tool_result result = run_tool(dir.path(), {"-v", "game.arc"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(folder_bytes(dir.path()) == before) << "the folder's files differ";
  }
}

// A usage error changes nothing: its message, or its document with --json, goes nowhere near a
// file that the command line names, whether the mistake let the archive be told or not.
TEST(StandardStreams, AUsageErrorWritesNothingIntoTheFilesItNames) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not tell their volume";
  const std::string journal_name = "game.arc.arcpatch-journal";
  struct usage_case {
    std::vector<std::string> arguments;
    std::vector<std::string> named;  // the files it names: the archive's, and a patch
  };
  const usage_case usage_errors[] = {
      {{"--bogus", "game.arc"}, {"game.arc", journal_name}},
      {{"--json", "--bogus", "game.arc"}, {"game.arc", journal_name}},
      {{"-t", "-x", "--json", "game.arc"}, {"game.arc", journal_name}},
      {{"-x", "game.arc", "zz", "--json"}, {"game.arc", journal_name}},
      {{"-v", "-t", "link.arc"}, {"game.arc"}},
      {{"--apply=fix.apf", "--bogus", "--json", "elsewhere.arc"}, {"fix.apf"}},
  };
  const std::pair<const char*, int> streams[] = {
      {">>", 1},
      {"2>>", 2},
  };
  for (const usage_case& c : usage_errors) {
    for (const std::string& file : c.named) {
      for (const auto& [what, fd] : streams) {
        std::string command;
        for (const std::string& word : c.arguments) command += word + " ";
        SCOPED_TRACE(command + what + file);
        temp_dir dir;
        lay_out(dir, runs[0]);
        ASSERT_EQ(run_tool(dir.path(), {"--make-patch=fix.apf", "game.arc"}).exit_status, 0);
        ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
        fs::create_hard_link(dir / "game.arc", dir / "link.arc");
        const bytes kept = read_file(dir / file);
        tool_options options;
        options.redirections.push_back({fd, dir / file, O_WRONLY | O_APPEND});
        tool_result result = run_tool(dir.path(), c.arguments, options);
        EXPECT_EQ(result.exit_status, 2) << result.err;
        if (fd == 1) {
          EXPECT_NE(result.err.find("\nusage: "), std::string::npos) << result.err;
        }
        EXPECT_TRUE(read_file(dir / file) == kept) << "the bytes of " << file << " differ";
      }
    }
  }
}

// Whatever the mode, a script must not take for a success output that it never got.
TEST(StandardStreams, OutputThatCannotBeWrittenFailsEveryMode) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles do not reach /dev/full";
  const std::string full = "arcpatch: standard output: cannot write: No space left on device\n";
  struct mode_case {
    const char* what;
    std::vector<std::string> arguments;
    int exit_status;
    std::string err;
  };
  const mode_case cases[] = {
      {"help", {"--help"}, 1, full},
      {"version", {"--version"}, 1, full},
      {"a dry run", {"-n", "game.arc"}, 1, full},
      {"a run", {"game.arc"}, 1, full},
      {"a usage error, which prints nothing there",
       {"--bogus"},
       2,
       "arcpatch: unknown option '--bogus'\nusage: arcpatch [OPTION]... ARCHIVE\n"},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    lay_out(dir, runs[0]);
    tool_options options;
    options.standard_output = "/dev/full";
    tool_result result = run_tool(dir.path(), c.arguments, options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(read_file(dir / "game.arc") == four_small_entries())
        << "the archive's bytes differ";
  }
}

}  // namespace
}  // namespace arcpatch::testing
