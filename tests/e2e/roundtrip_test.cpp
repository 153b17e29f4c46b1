/*
 * Runs the arcpatch command on archives built in a fresh temporary folder and checks listing,
 * extraction, and extraction followed by patching back. The tests share one pattern: write an
 * archive, call run_tool with the folder and arguments, then compare exit status, both output
 * streams and the bytes left on disk. Expected contents come from the support models
 * (expected_extraction, changed_only, expected_patch) or from literal text. Archives are built by
 * functions, so a test can build the same bytes again after the run and compare. Snapshots of a
 * folder must be taken after its set-up and before the run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/archive_lock.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/json_document.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Expected after the message when the command line itself is wrong, such as a bad index or options
// that exclude each other; failures found in files do not print it.
const std::string usage_line = "usage: arcpatch [OPTION]... ARCHIVE\n";
// The separator the tool puts into the paths it prints. It follows the platform the tool runs on,
// which under Wine differs from the host's, so expected messages use this value while arguments
// are written with a plain slash.
const std::string slash = tool_runs_under_wine() ? "\\" : "/";

// Five entries: two sound ones that overlap, one before the data area, one past the end, and one
// of size 0 at the very end; 700 bytes, of which the sound records cover 84..120.
const std::vector<record_spec> five_records = {
    {30, 84, 0x00000001}, {20, 100, 0xFFFFFFFF}, {8, 20, 0xC0DE0003}, {100, 650, 7}, {0, 700, 0}};

// The table takes 4 + 16 * 5 = 84 bytes, so entry 0 at offset 84 starts exactly where the data
// area does.
bytes five_entries() { return make_archive(five_records, 700); }

// Bad records are reported in the listing but do not make it fail, so the status stays 0 and the
// error stream empty.
TEST(List, ShowsTheTableInColumnsWithItsProblems) {
  temp_dir dir;
  write_file(dir / "game.arc", five_entries());
  tool_result result = run_tool(dir.path(), {"-t", "game.arc"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  // Entry 4 has no problem because offset 700 plus size 0 does not exceed the length of 700, while
  // entry 3 reaches 650 + 100 = 750. The last line follows from a data area of 700 - 84 = 616
  // bytes, less the 36 covered by the two overlapping entries: 84..114 and 100..120 share 14
  // bytes, which count once.
  EXPECT_EQ(result.out,
            "index      offset        size      opaque  problem\n"
            "    0          84          30  0x00000001\n"
            "    1         100          20  0xffffffff\n"
            "    2          20           8  0xc0de0003  before the data area\n"
            "    3         650         100  0x00000007  past the end\n"
            "    4         700           0  0x00000000\n"
            "5 entries, 700 bytes, 580 bytes that no entry points to\n");
  EXPECT_TRUE(read_file(dir / "game.arc") == five_entries());
}

// The oracle: the bytes of the data area that no sound record covers, counted one by one.
std::int64_t unreferenced(const std::vector<record_spec>& records, std::size_t length) {
  // The data area begins after a 4-byte count and 16 bytes per record. The length must be at least
  // this value, or the iterator range counted below would begin past the end.
  std::size_t start = 4 + 16 * records.size();
  // One flag per byte of the file, so bytes shared by overlapping records are counted once without
  // any merging of ranges.
  std::vector<bool> covered(length);
  for (const record_spec& r : records) {
    // The signed comparisons come first, so a negative size or offset is rejected before the casts
    // to an unsigned type could turn it into a huge number. The end is compared with > because a
    // record may end exactly at the end of the file.
    if (r.size < 0 || r.offset < static_cast<std::int64_t>(start) ||
        static_cast<std::size_t>(r.offset) + static_cast<std::size_t>(r.size) > length) {
      continue;
    }
    for (std::int32_t i = 0; i < r.size; ++i)
      covered[static_cast<std::size_t>(r.offset + i)] = true;
  }
  // With an empty table and a length of 4, start equals the length, the range is empty and the
  // result is 0.
  return static_cast<std::int64_t>(
      std::count(covered.begin() + static_cast<std::ptrdiff_t>(start), covered.end(), false));
}

// Checks the JSON listing field by field against the records the archive was made from, so the
// values must come through unchanged even where a record is unusable, such as an offset of -1.
TEST(List, JsonGivesBackTheTableTheTestWrote) {
  struct json_case {
    const char* what;
    std::vector<record_spec> records;
    std::size_t length;
    // Holds one element per record, in the same order; a null pointer means that the listing must
    // give a JSON null for that record.
    std::vector<const char*> problems;
  };
  // 65536 is the highest entry count accepted; the header test below has 65537 refused.
  std::vector<record_spec> largest(65536);
  for (std::size_t i = 0; i < largest.size(); ++i) {
    // Sizes run from -1 to 5 in a cycle of seven. Offsets start at 1048580 = 4 + 16 * 65536, the
    // first byte after the table, and rise by one, so neighbouring entries overlap. The product is
    // cut to 32 bits to spread the opaque values over the whole range.
    largest[i] = {static_cast<std::int32_t>(i % 7) - 1, static_cast<std::int32_t>(1048580 + i),
                  static_cast<std::uint32_t>(i * 2654435761u)};
  }
  std::vector<const char*> largest_problems(65536, nullptr);
  // Indexes divisible by 7 are those whose size came out as 0 - 1 = -1.
  for (std::size_t i = 0; i < largest.size(); i += 7) largest_problems[i] = "negative size";
  // The first case also fixes which problem wins when two apply. Its table ends at 4 + 16 * 6 =
  // 100, so the record at offset 90 is before the data area too, yet its negative size is what
  // must be named; likewise offset -1 is reported as negative. In the largest table the 8 spare
  // bytes after the last offsets keep sizes of up to 5 within the file.
  const json_case cases[] = {
      {"problems of every kind",
       {{30, 100, 1}, {20, 110, 0xFFFFFFFF}, {8, 20, 3}, {100, 650, 7}, {-5, 90, 8}, {4, -1, 9}},
       700,
       {nullptr, nullptr, "before the data area", "past the end", "negative size",
        "negative offset"}},
      {"an empty table", {}, 4, {}},
      {"the largest table", largest, 1048580 + 65536 + 8, largest_problems},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    // The non-ASCII name has to survive both the command line and the JSON output, where it is
    // compared below.
    write_file(dir / "ゲーム.arc", make_archive(c.records, c.length));
    tool_result result = run_tool(dir.path(), {"--list", "--json", "ゲーム.arc"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["archive"], "ゲーム.arc");
    EXPECT_EQ(document["length"], c.length);
    EXPECT_EQ(document["entry_count"], c.records.size());
    EXPECT_EQ(document["unreferenced"], unreferenced(c.records, c.length));
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(document["entries"].size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const nlohmann::json& entry = document["entries"][i];
      // The checks in this loop are fatal so that a systematic error in the table of 65536 entries
      // gives one failure instead of thousands.
      ASSERT_EQ(entry["index"], i);
      ASSERT_EQ(entry["offset"], c.records[i].offset);
      ASSERT_EQ(entry["size"], c.records[i].size);
      ASSERT_EQ(entry["opaque"], c.records[i].opaque);
      if (c.problems[i] == nullptr) {
        ASSERT_TRUE(entry["problem"].is_null()) << "entry " << i;
      } else {
        ASSERT_EQ(entry["problem"], c.problems[i]) << "entry " << i;
      }
    }
  }
}

// The listing and the extraction refuse a bad header with the patch run's own words.
TEST(ListAndExtract, RefuseABadHeaderAsThePatchRunDoes) {
  // 0x80000000 has the sign bit set and so reads as a negative 32-bit count, 65537 is one above
  // the limit, and 3 entries would need 4 + 16 * 3 = 52 bytes where the file has 20.
  const std::pair<const char*, bytes> archives[] = {
      {"an empty archive", {}},
      {"a negative entry count", with_entry_count(0x80000000u, 64)},
      {"too many entries", with_entry_count(65537, 64)},
      {"a table longer than the file", with_entry_count(3, 20)},
  };
  for (const auto& [what, archive] : archives) {
    SCOPED_TRACE(what);
    temp_dir dir;
    write_file(dir / "game.arc", archive);
    // This run supplies the reference: its error text is what the other modes must repeat, so no
    // wording is spelled out here. It has to leave the archive alone, because the runs below read
    // the same file.
    tool_result patched = run_tool(dir.path(), {"game.arc"});
    ASSERT_EQ(patched.exit_status, 1);
    // The first element's type is written out because the loop deduces the list's element type
    // from it; the bare inner lists then convert to that type.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-t"}, {"-t", "--json"}, {"-x"}, {"-x", "-n"}}) {
      std::vector<std::string> arguments = mode;
      arguments.push_back("game.arc");
      tool_result result = run_tool(dir.path(), arguments);
      EXPECT_EQ(result.exit_status, 1);
      // With --json the output stream is not empty even on failure: a document is expected there,
      // and the plain message still goes to the error stream. The size test keeps mode[1] from
      // being read in the modes with one argument.
      if (mode.size() > 1 && mode[1] == "--json") {
        checked_document(result, {"list", false, "game.arc", 1});
      } else {
        EXPECT_EQ(result.out, "");
      }
      EXPECT_EQ(result.err, patched.err);
    }
    EXPECT_TRUE(read_file(dir / "game.arc") == archive);
    // One name left means that neither an extracted file nor a journal was created by any of the
    // five runs.
    EXPECT_EQ(directory_contents(dir.path()).size(), 1u) << "a file was written";
  }
}

// One command line and what it must print and leave behind. The folder already holds game.arc and
// an empty directory named out when prepare is called, so prepare can add files to either place.
struct extract_case {
  const char* what;
  std::vector<std::string> arguments;
  std::function<void(const fs::path&)> prepare;
  int exit_status;
  std::string out;
  std::string err;
  std::vector<std::int32_t> written;  // the entries whose files must be there afterwards
};

// Three sound entries, the second of size 0.
bytes three_entries() { return make_archive({{20, 52, 1}, {0, 72, 2}, {30, 72, 3}}, 300); }

// Covers successful extractions, refusals about files and mistakes on the command line in one
// table. Status 1 stands for trouble with files or directories, status 2 for a request that cannot
// be met as written.
TEST(Extract, EachOptionAndEachRefusal) {
  const std::string e0 = "out" + slash + "00000.raw";
  const std::string e2 = "out" + slash + "00002.raw";
  auto nothing = [](const fs::path&) {};
  // Puts 3 bytes where entry 2's file would go. Entry 2 has 30 bytes, so a replacement cannot be
  // mistaken for the old file.
  auto existing = [](const fs::path& d) { write_file(d / "out" / "00002.raw", pattern(3, 3)); };
  // Indexes are given as 2 and then 00000 in the second case, yet the output runs from entry 0 to
  // entry 2: leading zeros are accepted and the order of the arguments does not matter. A dry run
  // prints the detail lines without -v. Where 00002.raw exists, entries 0 and 1 must not be
  // written either, so the check comes before the first write. Index 3 is a valid number that this
  // archive lacks, hence no usage line; 65536 cannot be an index in any archive.
  const extract_case cases[] = {
      {"every entry",
       {"-x", "game.arc"},
       nothing,
       0,
       "Extracting 00000.raw\nExtracting 00001.raw\nExtracting 00002.raw\n",
       "",
       {0, 1, 2}},
      {"some entries into a directory, verbose",
       {"game.arc", "2", "--extract", "-v", "-C", "out", "00000"},
       nothing,
       0,
       "Extracting " + e0 + "\nentry 0 (" + e0 + "): 20 bytes from offset 52\nExtracting " + e2 +
           "\nentry 2 (" + e2 + "): 30 bytes from offset 72\n",
       "",
       {0, 2}},
      {"a dry run",
       {"-xn", "-Cout", "game.arc", "2"},
       nothing,
       0,
       "Extracting " + e2 + "\nentry 2 (" + e2 + "): 30 bytes from offset 72\n",
       "",
       {}},
      {"a file that exists",
       {"-x", "-C", "out", "game.arc"},
       existing,
       1,
       "",
       "arcpatch: " + e2 + ": exists already (--force replaces it)\n",
       {}},
      {"a file that exists, in a dry run",
       {"-xn", "-C", "out", "game.arc", "2"},
       existing,
       1,
       "",
       "arcpatch: " + e2 + ": exists already (--force replaces it)\n",
       {}},
      {"a file that exists, replaced",
       {"-x", "--force", "-C", "out", "game.arc", "2"},
       existing,
       0,
       "Extracting " + e2 + "\n",
       "",
       {2}},
      {"an entry past the table",
       {"-x", "game.arc", "1", "3"},
       nothing,
       2,
       "",
       "arcpatch: game.arc: there is no entry 3: the archive has 3 entries\n",
       {}},
      {"a missing directory",
       {"-x", "-C", "nowhere", "game.arc"},
       nothing,
       1,
       "",
       "arcpatch: nowhere: cannot list directory: No such file or directory\n",
       {}},
      {"a missing archive",
       {"-x", "missing.arc"},
       nothing,
       1,
       "",
       "arcpatch: missing.arc: cannot open for reading: No such file or directory\n",
       {}},
      {"an archive that is a directory",
       {"-t", "out"},
       nothing,
       1,
       "",
       "arcpatch: out: not a regular file\n",
       {}},
      {"no index",
       {"-x", "game.arc", "two"},
       nothing,
       2,
       "",
       "arcpatch: 'two' is not an entry index (0 to 65535)\n" + usage_line,
       {}},
      {"an index past the largest table",
       {"-x", "game.arc", "65536"},
       nothing,
       2,
       "",
       "arcpatch: '65536' is not an entry index (0 to 65535)\n" + usage_line,
       {}},
      {"list and extract",
       {"-t", "-x", "game.arc"},
       nothing,
       2,
       "",
       "arcpatch: '--list' and '--extract' cannot be used together\n" + usage_line,
       {}},
      {"force without extract",
       {"--force", "game.arc"},
       nothing,
       2,
       "",
       "arcpatch: option '--force' needs '--extract', '--make-patch' or '--make-manifest'\n" +
           usage_line,
       {}},
      {"a patch run's option with list",
       {"-t", "-n", "game.arc"},
       nothing,
       2,
       "",
       "arcpatch: option '--dry-run' does not go with '--list'\n" + usage_line,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "game.arc", three_entries());
    fs::create_directory(dir / "out");
    c.prepare(dir.path());
    // Taken after prepare, so files it made count as part of the starting state.
    file_set before = directory_contents(dir.path());
    file_set before_out = directory_contents(dir / "out");
    tool_result result = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(read_file(dir / "game.arc") == three_entries());
    // Works out from the arguments which folder the run is aimed at. Looking for "out" alone is
    // not enough: in the case that lists the directory itself, out is the archive argument and not
    // the destination, which the missing game.arc gives away.
    bool into_out =
        std::find(c.arguments.begin(), c.arguments.end(), "game.arc") != c.arguments.end() &&
        std::any_of(c.arguments.begin(), c.arguments.end(),
                    [](const std::string& a) { return a == "out" || a == "-Cout"; });
    // Starts from what was there before and lays the extracted files over it, so a replaced file
    // takes the new bytes and any stray file makes the comparison fail.
    file_set expected = into_out ? before_out : before;
    for (const auto& [name, data] : expected_extraction(three_entries(), c.written)) {
      expected[name] = data;
    }
    // Undoes the loop above when nothing may be written. An empty list means every entry to
    // expected_extraction, whereas in this table it means none.
    if (c.written.empty()) expected = into_out ? before_out : before;
    EXPECT_TRUE(directory_contents(into_out ? dir / "out" : dir.path()) == expected)
        << "the folder is not as it must be";
  }
}

// The archive and its journal are refused under any name in the folder, a hard link included,
// before anything is written; with or without --force, also in a dry run.
TEST(Extract, NeverReplacesTheArchiveOrItsJournal) {
  // One way for an output name to coincide with the archive or its journal. The cases vary in
  // where the archive lies, so its path is kept with each case.
  struct kept_case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(const fs::path&)> prepare;
    std::string archive;  // where it is, under the test's folder
    std::string err;
  };
  const std::string refusal = ": is the archive itself, which an extraction never replaces\n";
  // The returned function captures the pointer and not the text, so the name must outlive it; the
  // string literals used here do.
  auto archive_as = [](const char* name) {
    return [name](const fs::path& d) { write_file(d / name, three_entries()); };
  };
  // Both files must exist before the link is made, and the link takes the place of entry 1's
  // output file. The journal is empty and is there in both cases that use this, so only the target
  // of the link differs between them.
  auto linked = [](const char* target) {
    return [target](const fs::path& d) {
      write_file(d / "game.arc", three_entries());
      write_file(d / "game.arc.arcpatch-journal", {});
      fs::create_hard_link(d / target, d / "out" / "00001.raw");
    };
  };
  // In the case without --force the output file exists as well, but the message must be the one
  // about the archive, not the one that suggests --force. When the journal is linked, the refusal
  // concerns its second name and is worded differently from the others.
  const kept_case cases[] = {
      {"named as entry 0's file, in the working directory",
       {"-x", "--force", "00000.raw"},
       archive_as("00000.raw"),
       "00000.raw",
       "arcpatch: 00000.raw" + refusal},
      {"without --force",
       {"-x", "00000.raw"},
       archive_as("00000.raw"),
       "00000.raw",
       "arcpatch: 00000.raw" + refusal},
      {"in a dry run",
       {"-xn", "--force", "00000.raw"},
       archive_as("00000.raw"),
       "00000.raw",
       "arcpatch: 00000.raw" + refusal},
      {"in the folder -C names",
       {"-x", "--force", "-C", "out", "out/00002.raw"},
       archive_as("out/00002.raw"),
       "out/00002.raw",
       "arcpatch: out" + slash + "00002.raw" + refusal},
      {"a hard link to the archive",
       {"-x", "--force", "-C", "out", "game.arc"},
       linked("game.arc"),
       "game.arc",
       "arcpatch: out" + slash + "00001.raw" + refusal},
      {"a hard link to the journal",
       {"-x", "--force", "-C", "out", "game.arc"},
       linked("game.arc.arcpatch-journal"),
       "game.arc",
       "arcpatch: game.arc.arcpatch-journal: has 2 names (hard links), where a journal has one; "
       "it was left alone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    // Needed before prepare, which places the archive or a hard link in this directory in several
    // cases.
    fs::create_directory(dir / "out");
    c.prepare(dir.path());
    file_set before = directory_contents(dir.path());
    file_set before_out = directory_contents(dir / "out");
    tool_result result = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(read_file(dir / c.archive) == three_entries()) << "the archive changed";
    EXPECT_TRUE(directory_contents(dir.path()) == before) << "the working directory changed";
    // Entry 0 comes before the colliding entry in the cases that use out, so an unchanged folder
    // shows that all names are checked before the first file is written.
    EXPECT_TRUE(directory_contents(dir / "out") == before_out) << "the folder changed";
  }
}

// Five sound entries: entry 2 of size 0, entry 3 movie data.
bytes sound_entries() {
  // The table ends at 84 and the entries do not overlap. Bytes 144..160 and 254..300 belong to no
  // entry.
  bytes archive =
      make_archive({{20, 84, 1}, {40, 104, 2}, {0, 144, 3}, {64, 160, 4}, {30, 224, 5}}, 300);
  bytes slot = movie(64, 5, 10);
  // Overwrites the generated filler of entry 3, whose 64 bytes run from 160 to 224. The movie must
  // have exactly that length to stay clear of entry 4.
  std::copy(slot.begin(), slot.end(), archive.begin() + 160);
  return archive;
}

// Five sound entries, entry 2 movie data and entry 4 a second record of the same data, as archives
// with duplicate entries have.
bytes with_a_duplicate_movie() {
  // Entries 2 and 4 have the same size and offset but different opaque values, so the one copy of
  // movie data made below serves both.
  bytes archive =
      make_archive({{20, 84, 1}, {40, 104, 2}, {64, 160, 3}, {30, 224, 4}, {64, 160, 5}}, 300);
  bytes slot = movie(64, 5, 10);
  std::copy(slot.begin(), slot.end(), archive.begin() + 160);
  return archive;
}

// The same entries, and two that cannot be extracted: entry 5 points into the table, entry 6 runs
// past the end.
bytes with_bad_records() {
  // Seven records push the end of the table to 4 + 16 * 7 = 116, which is why the offsets differ
  // from those of sound_entries. Entry 5 at 20 lies below 116, and entry 6 ends at 290 + 16 = 306
  // in a file of 300 bytes.
  bytes archive = make_archive({{20, 120, 1},
                                {40, 140, 2},
                                {0, 180, 3},
                                {64, 192, 4},
                                {30, 256, 5},
                                {8, 20, 6},
                                {16, 290, 7}},
                               300);
  bytes slot = movie(64, 5, 10);
  std::copy(slot.begin(), slot.end(), archive.begin() + 192);
  return archive;
}

// The largest table, an entry of 0 to 3 bytes each.
bytes largest_table() {
  std::vector<record_spec> records;
  // The first byte after a table of 65536 records, 1048580.
  std::int32_t at = 4 + 16 * 65536;
  for (std::int32_t i = 0; i < 65536; ++i) {
    records.push_back({i % 4, at, static_cast<std::uint32_t>(i)});
    // Advancing by the size keeps the entries adjacent and without overlap. Each group of four
    // adds 0 + 1 + 2 + 3 = 6 bytes, 98304 in all, so the archive is 1146884 bytes long. An entry
    // of size 0 shares its offset with the one after it.
    at += i % 4;
  }
  return make_archive(records, static_cast<std::size_t>(at));
}

// Copies a half-open range; offset + count must not exceed the archive's size, as nothing here
// checks it.
bytes the_bytes_at(const bytes& archive, std::size_t offset, std::size_t count) {
  return bytes(archive.begin() + static_cast<std::ptrdiff_t>(offset),
               archive.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// One pass of extracting, editing and patching. Expected results are not stored but computed by
// the model from the files in the folder, so a new case needs inputs only.
struct round_trip_case {
  const char* what;
  bytes archive;
  std::vector<std::int32_t> extracted;  // empty: every entry
  std::map<std::int32_t, bytes> edits;  // written into the folder after the extraction
  // Adds --skip-unchanged to the patch run and also makes the expectation leave out the files that
  // changed_only drops; the two must go together.
  bool skip_unchanged;
  // Has a default so that cases can leave it out. The one case that sets it is meant to place
  // nothing, so the expected text covers the -v lines of unchanged entries and not any for placed
  // ones.
  bool verbose = false;
};

// What a script does: take entries out, edit some, put them all back with the patch run. The
// test model says what the archive must then hold and which replacements are put in; with
// --skip-unchanged, a run that puts in none leaves the archive's bytes and modification time and
// makes no journal.
TEST(RoundTrip, ExtractEditAndPatchBack) {
  const bytes sound = sound_entries();
  const bytes duplicate = with_a_duplicate_movie();
  const bytes largest = largest_table();
  // Edits change the length in both directions, such as 70 or 12 bytes for the 40 of entry 1, or
  // keep it, such as 30 new bytes for entry 4. In the case with bad records, entries 5 and 6 are
  // left out of the extraction because it cannot take them; their files come from the edits alone.
  // Entry 5 gets the very 8 bytes its record points at, which lie inside the table.
  const round_trip_case cases[] = {
      {"every entry extracted and put back: each is placed again", sound, {}, {}, false},
      {"every entry extracted, one edited, put back", sound, {}, {{1, pattern(70, 6)}}, false},
      {"every entry extracted and put back skipping unchanged ones: nothing changes",
       sound,
       {},
       {},
       true,
       true},
      {"one edited among unchanged ones: only it is appended",
       sound,
       {},
       {{4, pattern(30, 7)}},
       true},
      {"some entries extracted, one of them edited", sound, {1, 4}, {{1, pattern(12, 8)}}, true},
      {"an entry of size 0 extracted and put back", sound, {2}, {}, true},
      {"an entry of size 0 given data", sound, {}, {{2, pattern(3, 9)}}, true},
      {"the movie edited in its slot, the rest unchanged",
       sound,
       {},
       {{3, movie(64, 10, 20)}},
       true},
      {"a duplicate movie entry, one text edited: both copies of the movie are rewritten",
       duplicate,
       {},
       {{1, pattern(70, 6)}},
       false},
      {"a duplicate movie entry, one text edited, unchanged ones skipped: the two copies of the "
       "movie share their data, so both are rewritten",
       duplicate,
       {},
       {{1, pattern(70, 6)}},
       true},
      {"a duplicate movie entry, both copies edited alike",
       duplicate,
       {},
       {{2, movie(64, 10, 20)}, {4, movie(64, 10, 20)}},
       true},
      {"records outside the data area, given their bytes, are appended",
       with_bad_records(),
       {0, 1, 2, 3, 4},
       {{5, the_bytes_at(with_bad_records(), 20, 8)}, {6, pattern(16, 11)}},
       true},
      {"the largest table: its first, a middle and its last entry, the last one edited",
       largest,
       {0, 32769, 65535},
       {{65535, pattern(5, 12)}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "game.arc", c.archive);
    fs::create_directory(dir / "edits");
    std::vector<std::string> extract{"-x", "-C", "edits", "game.arc"};
    // With no indexes added, the command extracts every entry, which matches the meaning of an
    // empty list in expected_extraction.
    for (std::int32_t index : c.extracted) extract.push_back(std::to_string(index));
    tool_result extracted = run_tool(dir.path(), extract);
    ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
    // Fatal, because the patch run below starts from these files and its result would mean nothing
    // if they were wrong.
    ASSERT_TRUE(directory_contents(dir / "edits") == expected_extraction(c.archive, c.extracted));
    // Replaces extracted files, or adds files for entries that were not extracted.
    for (const auto& [index, data] : c.edits) write_file(dir / "edits" / raw_name(index), data);
    // Moves the modification time an hour back, so that a rewrite by the tool is sure to show even
    // on a file system with coarse timestamps.
    fs::last_write_time(dir / "game.arc", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back instead of keeping the value that was set, since the file system may have rounded
    // it.
    auto stamp = fs::last_write_time(dir / "game.arc");

    std::vector<std::string> patch{"-C", "edits", "game.arc"};
    if (c.skip_unchanged) patch.push_back("--skip-unchanged");
    if (c.verbose) patch.push_back("-v");
    tool_result patched = run_tool(dir.path(), patch);
    ASSERT_EQ(patched.exit_status, 0) << patched.err;
    EXPECT_EQ(patched.err, "");

    // Read from the folder as the tool will have seen it, edits included. The map sorts by index,
    // which is the order in which the output lines are expected.
    std::map<std::int32_t, bytes> files = by_index(directory_contents(dir / "edits"));
    // The entries that must really be written: all files, or with --skip-unchanged those the model
    // finds changed.
    std::map<std::int32_t, bytes> placed =
        c.skip_unchanged ? changed_only(c.archive, files) : files;
    std::string out;
    for (const auto& [index, data] : files) {
      std::string name = "edits" + slash + raw_name(index);
      if (placed.count(index) == 0) {
        if (c.verbose) out += "entry " + std::to_string(index) + " (" + name + "): unchanged\n";
        continue;
      }
      // The extra ISMOV line depends on the data in the file, not on what the entry held before.
      out += "Inserting " + name + "\n" + (is_movie(data) ? "ISMOV\n" : "");
    }
    EXPECT_EQ(patched.out, out);
    EXPECT_TRUE(read_file(dir / "game.arc") == expected_patch(c.archive, placed));
    if (placed.empty()) {
      EXPECT_EQ(fs::last_write_time(dir / "game.arc"), stamp);
      // The two names are game.arc and the edits directory; a journal would be a third.
      EXPECT_EQ(directory_contents(dir.path()).size(), 2u) << "a journal was made";
    }
  }
}

// Two records of the same movie data, only one of them edited: writing both would leave the
// other's data half destroyed, so the run is refused before the archive changes, naming both and
// the first byte where they differ.
TEST(RoundTrip, OneCopyOfADuplicateMovieEditedIsRefused) {
  const bytes original = with_a_duplicate_movie();
  temp_dir dir;
  write_file(dir / "game.arc", original);
  fs::create_directory(dir / "edits");
  ASSERT_EQ(run_tool(dir.path(), {"-x", "-C", "edits", "game.arc"}).exit_status, 0);
  // Starts from the extracted file and alters one byte, so entries 2 and 4 agree everywhere but at
  // byte 30 and the position in the message is known.
  bytes edited = read_file(dir / "edits" / "00004.raw");
  edited[30] = std::byte{0x21};
  // Guards the set-up: if the movie already had 0x21 at this place, the edit would change nothing
  // and there would be no conflict to refuse.
  ASSERT_NE(original[160 + 30], edited[30]);
  write_file(dir / "edits" / "00004.raw", edited);

  // Entry 2's file is unchanged, yet the conflict must be found with --skip-unchanged too. Both
  // turns can use the same folder because the first must leave the archive as it was.
  for (bool skip_unchanged : {false, true}) {
    SCOPED_TRACE(skip_unchanged ? "unchanged ones skipped" : "every one placed");
    std::vector<std::string> patch{"-C", "edits", "game.arc"};
    if (skip_unchanged) patch.push_back("--skip-unchanged");
    tool_result refused = run_tool(dir.path(), patch);
    EXPECT_EQ(refused.exit_status, 1);
    // The text takes 46 characters and the terminating null, well within 64.
    char bytes_there[64];
    std::snprintf(bytes_there, sizeof bytes_there,
                  "its byte 30 is 0x21, entry 2's byte 30 is 0x%02x",
                  std::to_integer<unsigned>(original[160 + 30]));
    // Offset 190 is the shared start of the data, 160, plus the differing byte 30.
    EXPECT_EQ(refused.err, "arcpatch: edits" + slash +
                               "00004.raw: movie data of entry 4 differs from that of entry 2 at "
                               "offset 190 of the archive, where both are written: " +
                               bytes_there + "\n");
    EXPECT_TRUE(read_file(dir / "game.arc") == original);
  }
}

// The journal is begun only before a run's first write: a run refused before it, and a run that
// finds every replacement unchanged, leave the last run's journal as it was, to be undone.
TEST(RoundTrip, ARunThatWritesNothingLeavesTheLastRunToBeUndone) {
  const bytes original = sound_entries();
  temp_dir dir;
  write_file(dir / "game.arc", original);
  fs::create_directory(dir / "edits");
  fs::create_directory(dir / "too-long");
  write_file(dir / "edits" / "00001.raw", pattern(50, 13));
  // 60 bytes fit entry 3's slot of 64; the movie in the other folder has 65, one too many, and
  // makes that run fail.
  write_file(dir / "edits" / "00003.raw", movie(60, 14, 3));
  write_file(dir / "too-long" / "00003.raw", movie(65, 15));
  // This is the run whose journal must survive the next two.
  ASSERT_EQ(run_tool(dir.path(), {"-C", "edits", "game.arc"}).exit_status, 0);
  const bytes patched = read_file(dir / "game.arc");

  tool_result refused = run_tool(dir.path(), {"-C", "too-long", "game.arc"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(read_file(dir / "game.arc") == patched);
  // The same files again: both must be recognised as already in place, though entry 3's movie is
  // shorter than the 64 bytes it was put into. Without -v, nothing is printed about them.
  tool_result unchanged = run_tool(dir.path(), {"--skip-unchanged", "-C", "edits", "game.arc"});
  EXPECT_EQ(unchanged.exit_status, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "");
  EXPECT_TRUE(read_file(dir / "game.arc") == patched);

  tool_result undone = run_tool(dir.path(), {"--undo", "game.arc"});
  EXPECT_EQ(undone.exit_status, 0) << undone.err;
  // Compared with the archive from before the first run. Getting the patched bytes here instead
  // would mean that a later run had put its own journal in place of the first one's.
  EXPECT_TRUE(read_file(dir / "game.arc") == original);
}

// Reading modes also respect the lock, because a patch run in progress may have the table and the
// data out of step.
TEST(ListAndExtract, WaitForNoneButRefuseWhileAPatchRunHoldsTheArchive) {
  temp_dir dir;
  write_file(dir / "game.arc", three_entries());
  // Holds the lock until the end of the test. It is declared after the folder and is therefore
  // destroyed before it.
  archive_lock_holder another_run(dir / "game.arc");
  tool_result listed = run_tool(dir.path(), {"-t", "game.arc"});
  tool_result extracted = run_tool(dir.path(), {"-x", "game.arc"});
  for (const tool_result& result : {listed, extracted}) {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "arcpatch: game.arc: in use by another run of arcpatch\n");
  }
  // The archive alone is left: the refused extraction made no files.
  EXPECT_EQ(directory_contents(dir.path()).size(), 1u);
}

// Listing and extracting must not ask for write access to the archive, not even to lock it.
TEST(ListAndExtract, ReadAnArchiveThatCannotBeWritten) {
  // Permission bits do not stop root, so under that account the test would pass without showing
  // anything.
  if (running_as_root()) GTEST_SKIP() << "root may write any file";
  temp_dir dir;
  write_file(dir / "game.arc", three_entries());
  // Replaces all permission bits, so the owner can read the file and nobody can write it. The
  // folder stays writable, which the extraction into it needs.
  fs::permissions(dir / "game.arc", fs::perms::owner_read);
  EXPECT_EQ(run_tool(dir.path(), {"-t", "game.arc"}).exit_status, 0);
  tool_result extracted = run_tool(dir.path(), {"-x", "game.arc", "0"});
  EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
  // Using at() makes a missing name in the model throw, where operator[] would quietly supply
  // empty data to compare with.
  EXPECT_TRUE(read_file(dir / "00000.raw") ==
              expected_extraction(three_entries(), {0}).at("00000.raw"));
}

}  // namespace
}  // namespace arcpatch::testing
