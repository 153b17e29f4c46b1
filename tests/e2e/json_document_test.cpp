/*
 * Runs the tool with --json in real temporary directories and compares the parsed standard output
 * with values computed from an archive model. Most tests are tables: each row names a preparation,
 * a command line, the expected envelope and a function for the mode's own keys, and one shared
 * routine takes the row through a fresh directory. The tests of disagreeing movies, usage errors,
 * odd names and unwritable output drive the tool themselves, because they need another archive,
 * another file name or another standard output. The constant archive and edits are shared by the
 * tests and never modified, so rows do not depend on one another. Within a row the order matters:
 * the archive is written first, then prepared, then read as the reference for what the run may
 * change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/json_document.hpp"
#include "support/patch_file_model.hpp"
#include "support/run_tool.hpp"

// --json in every mode: one document on standard output, whose values are what the test knows
// of the archive it made, and whose error is the line on standard error.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Entry 0's file holds its data already, entry 1 is appended and entry 2 is a movie.
const bytes original = four_small_entries();
// The two edits take different paths through the tool: the 300 bytes for entry 1 are appended to
// the archive, while the 60-byte movie for entry 2 is written over the old one. Several
// expectations below rest on this split, such as in_place being false for 1 and true for 2, so
// changing a size here can change them.
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

// The tool joins a directory and a file name with its platform's separator.
const std::string slash = tool_runs_under_wine() ? "\\" : "/";

// A byte of the skip block, which the fingerprint of a patch's archive covers.
constexpr std::size_t skip_block_byte = 5;

// Sixteen digits and the terminating null fill the 17 characters exactly. The zero padding keeps
// the width fixed: 0x1a becomes 000000000000001a, so a fingerprint with leading zeros still
// compares equal as text.
std::string fingerprint_hex(std::uint64_t fingerprint) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
  return text;
}

// Writes each replacement under the file name that its entry index gives, so the key 1 becomes
// 00001.raw. That name is how a run matches a file to an entry.
void lay_out(const fs::path& dir, const std::map<std::int32_t, bytes>& files,
             const std::string& folder = "") {
  // An empty folder name means the directory itself. Joining an empty path adds no component, so
  // the next line serves both cases and only the creation has to be skipped.
  if (!folder.empty()) fs::create_directory(dir / folder);
  for (const auto& [index, data] : files) write_file(dir / folder / raw_name(index), data);
}

// Makes fix.apf of the edits, made on a copy of the archive, and takes the edits' files away.
void make_fix(const fs::path& dir) {
  // The patch is made from a file with another name, so game.arc keeps its original bytes for the
  // run under test. The patch then records base.arc as its archive, which the listing and made_for
  // checks expect.
  write_file(dir / "base.arc", original);
  // The edits go into a folder of their own, so a later run on game.arc finds no replacement files
  // beside it and whatever it puts in must come from the patch.
  lay_out(dir, edits, "edits");
  tool_result made = run_tool(dir, {"--make-patch=fix.apf", "-C", "edits", "base.arc"});
  // A failed ASSERT returns from this function only, not from the test that called it. The caller
  // carries on, and its own checks then fail as well.
  ASSERT_EQ(made.exit_status, 0) << made.err;
}

// Rows fill these fields by position, so a new field belongs at the end with a default value, as
// the last two have. A null prepare or keys function is allowed and is skipped.
struct document_case {
  const char* what;
  std::function<void(const fs::path&)> prepare;  // in the directory beside game.arc
  std::vector<std::string> arguments;
  // The values stand for the mode, whether it is a dry run, the archive as the document names it,
  // and the exit status. A null mode or archive means the document must show null there.
  envelope expected;
  // The mode's keys, against what the test knows; `dir` holds the files after the run.
  std::function<void(const document&, const fs::path& dir)> keys;
  // True only lifts the comparison of the archive's bytes; it does not demand that they differ. A
  // row that sets it should check the result in its keys function if the new bytes matter.
  bool changes = false;  // the archive changes; otherwise its bytes stay
  std::vector<std::int32_t> error_entries = {};
};

// Takes one row from an empty directory to its last check. The parts that all modes share are
// checked here, and the row's keys function sees the document afterwards, while the directory
// still exists.
void check(const document_case& c) {
  SCOPED_TRACE(c.what);
  temp_dir dir;
  // The archive is there before prepare is called, because preparations patch it or overwrite some
  // of its bytes.
  write_file(dir / "game.arc", original);
  if (c.prepare) c.prepare(dir.path());
  // Read after the preparation, not taken from the constant: a row that has already applied a
  // patch must keep the patched bytes, not the original ones.
  const bytes before = read_file(dir / "game.arc");
  tool_result result = run_tool(dir.path(), c.arguments);
  document parsed = checked_document(result, c.expected);
  // A missing error object must not be indexed, so the entries are compared only when there is
  // one. A successful run has no error entries to compare, and the row's list is then ignored.
  if (c.expected.status != 0 && parsed["error"].is_object()) {
    EXPECT_EQ(parsed["error"]["entries"].get<std::vector<std::int32_t>>(), c.error_entries);
  }
  if (c.keys) c.keys(parsed, dir.path());
  if (!c.changes) {
    EXPECT_TRUE(read_file(dir / "game.arc") == before) << "the archive changed";
  }
}

// The map is captured by value because the returned function is stored in a table and called after
// the argument is gone. One row passes a temporary map, which a captured reference would outlive.
auto with_edits(const std::map<std::int32_t, bytes>& files) {
  return [files](const fs::path& dir) { lay_out(dir, files); };
}

// The expected list is computed from the original archive, whatever the directory holds by now.
// Pass only the entries that should have been placed, and the patch's name as source when the data
// came from a patch file.
void expect_replacements(const document& parsed, const std::map<std::int32_t, bytes>& placed,
                         const std::string& source = "") {
  EXPECT_EQ(parsed["replacements"], expected_replacements(original, placed, source))
      << parsed.dump();
}

TEST(JsonDocument, PatchRun) {
  std::map<std::int32_t, bytes> with_unchanged = edits;
  // Entry 0 receives the very bytes it already holds, so --skip-unchanged has one file to leave
  // alone beside the two real edits.
  with_unchanged[0] = entry_data(original, 0);
  // The movie is 65 bytes here instead of 60, which is too long for entry 2. Entry 1 comes first
  // and is fine, so the run fails with one replacement already worked out.
  const std::map<std::int32_t, bytes> too_long = {{1, pattern(300, 1)}, {2, movie(65, 2, 3)}};
  const document_case cases[] = {
      {"a run",
       with_edits(edits),
       {"--json", "game.arc"},
       {"patch", false, "game.arc", 0},
       [](const document& d, const fs::path& dir) {
         expect_replacements(d, edits);
         EXPECT_TRUE(read_file(dir / "game.arc") == expected_patch(original, edits));
       },
       true},
      {"a dry run",
       with_edits(edits),
       {"-n", "--json", "game.arc"},
       {"patch", true, "game.arc", 0},
       [](const document& d, const fs::path&) { expect_replacements(d, edits); }},
      {"a replacement left alone",
       with_edits(with_unchanged),
       {"--skip-unchanged", "--js", "game.arc"},
       {"patch", false, "game.arc", 0},
       [](const document& d, const fs::path&) {
         // An unchanged file is still listed, but nothing is placed for it: the offset, the old
         // size and the zero fill are null, and only the size is told.
         EXPECT_EQ(d["replacements"][0], document({{"index", 0},
                                                   {"file", "00000.raw"},
                                                   {"kind", "unchanged"},
                                                   {"offset", nullptr},
                                                   {"size", record_at(original, 0).size},
                                                   {"old_size", nullptr},
                                                   {"zero_fill", nullptr}}));
         // One unchanged entry and two edits make three, so leaving a file alone must not drop the
         // others from the list.
         EXPECT_EQ(d["replacements"].size(), 3u);
       },
       true},
      {"a movie too long: what was placed before it",
       with_edits(too_long),
       {"game.arc", "--json"},
       {"patch", false, "game.arc", 1},
       [](const document& d, const fs::path&) {
         // The document lists entry 1 although the archive's bytes stay as they were, so with a
         // non-zero status this list tells how far the run got, not what the archive now holds.
         expect_replacements(d, {{1, pattern(300, 1)}});
         EXPECT_EQ(d["error"]["file"], "00002.raw");
       },
       false,
       {2}},
      {"a missing archive",
       nullptr,
       {"--json", "missing.arc"},
       {"patch", false, "missing.arc", 1},
       [](const document& d, const fs::path&) { EXPECT_EQ(d["replacements"], document::array()); }},
  };
  for (const document_case& c : cases) check(c);
}

// Both movies that disagree are named, as the model finds them.
TEST(JsonDocument, MoviesThatDisagreeNameBothEntries) {
  // Entries 1 and 2 share bytes: 64 bytes from offset 100 reach 163, and 64 bytes from offset 120
  // reach 183, so both cover 120 to 163. Movies are written in place, so two with different
  // content cannot both be right there.
  const bytes shared = make_archive({{8, 70, 1}, {64, 100, 2}, {64, 120, 3}}, 700);
  const std::map<std::int32_t, bytes> movies = {{1, movie(64, 4)}, {2, movie(64, 5)}};
  std::optional<movie_conflict> conflict = first_movie_conflict(shared, movies);
  // Guards the two dereferences below: if the model saw no conflict, the archive above would no
  // longer be a useful sample.
  ASSERT_TRUE(conflict.has_value());
  temp_dir dir;
  write_file(dir / "game.arc", shared);
  lay_out(dir.path(), movies);
  tool_result result = run_tool(dir.path(), {"--json", "game.arc"});
  document parsed = checked_document(result, {"patch", false, "game.arc", 1});
  // The model tells the pair in the order of the conflict, while the document lists entries by
  // rising index, hence the minimum first.
  EXPECT_EQ(parsed["error"]["entries"], document({std::min(conflict->earlier, conflict->later),
                                                  std::max(conflict->earlier, conflict->later)}));
  EXPECT_TRUE(read_file(dir / "game.arc") == shared);
}

TEST(JsonDocument, Undo) {
  // An undo needs an earlier run to take back, so this patches game.arc with the edits before the
  // command under test.
  auto after_a_run = [](const fs::path& dir) {
    lay_out(dir, edits);
    ASSERT_EQ(run_tool(dir, {"game.arc"}).exit_status, 0);
  };
  // What an undo puts back: every byte that the run changed inside the original archive, and its
  // length.
  auto puts_back_the_run = [](const document& d, const fs::path&) {
    // The dry run uses this check too, so it looks only at what the document says. The real undo
    // compares the file's bytes separately.
    const bytes patched = expected_patch(original, edits);
    const document& undo = d["undo"];
    ASSERT_TRUE(undo.is_object()) << d.dump();
    EXPECT_EQ(undo["length_before"], patched.size());
    EXPECT_EQ(undo["length_after"], original.size());
    // One flag for each byte of the original length. Bytes appended beyond it need no range, since
    // the change from length_before to length_after removes them.
    std::vector<bool> covered(original.size());
    std::int64_t bytes_in_ranges = 0;
    for (const document& range : undo["ranges"]) {
      std::int64_t offset = range["offset"];
      std::int64_t length = range["length"];
      bytes_in_ranges += length;
      for (std::int64_t at = offset; at < offset + length; ++at) covered[at] = true;
    }
    // The document's total must be the sum of its ranges' lengths; a byte listed in two ranges
    // would count twice on both sides.
    EXPECT_EQ(undo["bytes_put_back"], bytes_in_ranges);
    // The test goes one way: a byte that the run changed must lie in a range, but a range may also
    // cover bytes that happen to be equal in both archives.
    for (std::size_t at = 0; at < original.size(); ++at) {
      if (patched[at] != original[at]) {
        EXPECT_TRUE(covered[at]) << "byte " << at;
      }
    }
  };
  const document_case cases[] = {
      {"an undo",
       after_a_run,
       {"--undo", "--json", "game.arc"},
       {"undo", false, "game.arc", 0},
       [&](const document& d, const fs::path& dir) {
         puts_back_the_run(d, dir);
         EXPECT_TRUE(read_file(dir / "game.arc") == original);
       },
       true},
      {"a dry run",
       after_a_run,
       {"--undo", "-n", "--json", "game.arc"},
       {"undo", true, "game.arc", 0},
       puts_back_the_run},
      {"no run to undo",
       nullptr,
       {"--undo", "--json", "game.arc"},
       {"undo", false, "game.arc", 1},
       [](const document& d, const fs::path&) { EXPECT_TRUE(d["undo"].is_null()); }},
  };
  for (const document_case& c : cases) check(c);
}

TEST(JsonDocument, Extract) {
  // Builds the whole expected list from the archive's records. The real extraction and the dry run
  // share it, so a dry run has to announce the same files, offsets and sizes that a real one
  // writes.
  auto every_entry = [](const document& d, const fs::path&) {
    document files = document::array();
    for (std::int32_t i = 0; i < 4; ++i) {
      record_spec record = record_at(original, i);
      files.push_back({{"index", i},
                       {"file", "out" + slash + raw_name(i)},
                       {"offset", record.offset},
                       {"size", record.size}});
    }
    EXPECT_EQ(d["files"], files);
  };
  auto out = [](const fs::path& dir) { fs::create_directory(dir / "out"); };
  // Asking for entries 1 and 7 of a four-entry archive is refused as a whole: no file is listed,
  // not even for entry 1, and the error names only 7.
  const document_case cases[] = {
      {"every entry",
       out,
       {"-x", "-C", "out", "--json", "game.arc"},
       {"extract", false, "game.arc", 0},
       [&](const document& d, const fs::path& dir) {
         every_entry(d, dir);
         EXPECT_TRUE(read_file(dir / "out" / raw_name(2)) == entry_data(original, 2));
       }},
      {"a dry run",
       out,
       {"-x", "-n", "-C", "out", "--json", "game.arc"},
       {"extract", true, "game.arc", 0},
       [&](const document& d, const fs::path& dir) {
         every_entry(d, dir);
         // The list is the same as for a real run, so the empty folder is what tells the two
         // apart.
         EXPECT_TRUE(fs::is_empty(dir / "out"));
       }},
      {"an entry the archive lacks",
       out,
       {"-x", "--json", "game.arc", "1", "7"},
       {"extract", false, "game.arc", 2},
       [](const document& d, const fs::path&) { EXPECT_EQ(d["files"], document::array()); },
       false,
       {7}},
      {"a file there already",
       [](const fs::path& dir) {
         // The file in the way holds 3 bytes of its own. They are compared after the run, so a
         // refusal that had already overwritten the file would show.
         fs::create_directory(dir / "out");
         write_file(dir / "out" / raw_name(1), pattern(3, 1));
       },
       {"-x", "-C", "out", "--json", "game.arc"},
       {"extract", false, "game.arc", 1},
       [](const document& d, const fs::path& dir) {
         EXPECT_EQ(d["error"]["file"], "out" + slash + "00001.raw");
         EXPECT_TRUE(read_file(dir / "out" / raw_name(1)) == pattern(3, 1));
       },
       false,
       {1}},
  };
  for (const document_case& c : cases) check(c);
}

TEST(JsonDocument, List) {
  // The bad header claims 65537 entries, one more than the indexes 0 to 65535 allow. The tool then
  // cannot tell what the file contains, so contents is null.
  const document_case cases[] = {
      {"an archive",
       nullptr,
       {"-t", "--json", "game.arc"},
       {"list", false, "game.arc", 0},
       [](const document& d, const fs::path&) {
         EXPECT_EQ(d["contents"], "archive");
         EXPECT_EQ(d["length"], original.size());
         EXPECT_EQ(d["entry_count"], 4);
         ASSERT_EQ(d["entries"].size(), 4u);
         EXPECT_EQ(d["entries"][2]["offset"], record_at(original, 2).offset);
       }},
      {"a patch",
       make_fix,
       {"-t", "--json", "fix.apf"},
       {"list", false, "fix.apf", 0},
       [](const document& d, const fs::path& dir) {
         EXPECT_EQ(d["contents"], "patch");
         EXPECT_EQ(d["patch"], "fix.apf");
         EXPECT_EQ(d["length"], fs::file_size(dir / "fix.apf"));
         // The patch tells the archive it was made from, not the game.arc that lies beside it. Its
         // entry_count is that archive's 4, while its own entries are just the 2 edits.
         EXPECT_EQ(d["archive"]["name"], "base.arc");
         EXPECT_EQ(d["archive"]["entry_count"], 4);
         EXPECT_EQ(d["entries"].size(), 2u);
       }},
      {"a bad header",
       [](const fs::path& dir) { write_file(dir / "bad.arc", with_entry_count(65537, 64)); },
       {"-t", "--json", "bad.arc"},
       {"list", false, "bad.arc", 1},
       [](const document& d, const fs::path&) { EXPECT_TRUE(d["contents"].is_null()); }},
  };
  for (const document_case& c : cases) check(c);
}

TEST(JsonDocument, MakePatch) {
  std::map<std::int32_t, bytes> with_unchanged = edits;
  // The file for entry 0 equals the entry's data, so it must end up in left_out and not in the
  // patch.
  with_unchanged[0] = entry_data(original, 0);
  const document_case cases[] = {
      {"a patch",
       with_edits(with_unchanged),
       {"--make-patch=fix.apf", "--json", "game.arc"},
       {"make-patch", false, "game.arc", 0},
       [](const document& d, const fs::path& dir) {
         // The size is read from the finished file after the run, so the document must tell the
         // final length of the patch.
         EXPECT_EQ(d["patch"], document({{"file", "fix.apf"},
                                         {"entries", 2},
                                         {"bytes", fs::file_size(dir / "fix.apf")}}));
         EXPECT_EQ(d["added"], document::parse(R"([{"index":1,"file":"00001.raw","in_place":false},
                                                  {"index":2,"file":"00002.raw","in_place":true}])"));
         EXPECT_EQ(d["left_out"], document::parse(R"([{"index":0,"file":"00000.raw"}])"));
       }},
      {"nothing differs",
       with_edits({{0, entry_data(original, 0)}}),
       {"--make-patch=fix.apf", "--json", "game.arc"},
       {"make-patch", false, "game.arc", 1},
       [](const document& d, const fs::path& dir) {
         // With only an unchanged file there is nothing to put in a patch: the run fails with
         // status 1, names the file it left out, and leaves no empty patch behind.
         EXPECT_TRUE(d["patch"].is_null());
         EXPECT_EQ(d["added"], document::array());
         EXPECT_EQ(d["left_out"].size(), 1u);
         EXPECT_FALSE(fs::exists(dir / "fix.apf"));
       }},
  };
  for (const document_case& c : cases) check(c);
}

TEST(JsonDocument, ApplyAndRevert) {
  // Leaves game.arc with the patch already in it, the starting point for applying it twice and for
  // reverting it.
  auto applied = [](const fs::path& dir) {
    make_fix(dir);
    ASSERT_EQ(run_tool(dir, {"--apply=fix.apf", "game.arc"}).exit_status, 0);
  };
  // Gives both edited entries the same verdict with nothing held. The row where the two entries
  // differ spells out its objects instead.
  auto verdicts = [](const char* verdict) {
    return document({{{"index", 1}, {"verdict", verdict}, {"held", nullptr}},
                     {{"index", 2}, {"verdict", verdict}, {"held", nullptr}}});
  };
  // Expected when the archive's fingerprint is not the patch's. It describes the archive that the
  // patch was made from, so the fingerprint is that of the original bytes.
  const document made_for = {{"name", "base.arc"},
                             {"entry_count", 4},
                             {"fingerprint", fingerprint_hex(archive_fingerprint(original))}};
  const document_case cases[] = {
      {"an apply",
       make_fix,
       {"--apply=fix.apf", "--json", "game.arc"},
       {"apply", false, "game.arc", 0},
       [&](const document& d, const fs::path& dir) {
         EXPECT_EQ(d["patch"], "fix.apf");
         EXPECT_EQ(d["entries"], verdicts("apply"));
         // The name plays no part in the match: game.arc is not base.arc, but its bytes are the
         // same, so there is no other archive to report.
         EXPECT_TRUE(d["made_for"].is_null());
         EXPECT_EQ(d["nothing_to_apply"], false);
         expect_replacements(d, edits, "fix.apf");
         EXPECT_TRUE(read_file(dir / "game.arc") == expected_patch(original, edits));
       },
       true},
      {"a dry run",
       make_fix,
       {"--apply=fix.apf", "-n", "--json", "game.arc"},
       {"apply", true, "game.arc", 0},
       [&](const document& d, const fs::path&) { expect_replacements(d, edits, "fix.apf"); }},
      {"applied already",
       applied,
       {"--apply=fix.apf", "--json", "game.arc"},
       {"apply", false, "game.arc", 0},
       [&](const document& d, const fs::path&) {
         EXPECT_EQ(d["entries"], verdicts("already_applied"));
         EXPECT_EQ(d["nothing_to_apply"], true);
         EXPECT_EQ(d["replacements"], document::array());
       }},
      {"another archive whose entries match",
       [](const fs::path& dir) {
         make_fix(dir);
         // One changed byte outside the entries is enough to alter the fingerprint, while both
         // entries still hold the data that the patch expects. The patch is therefore applied, and
         // made_for tells of the difference.
         overwrite_file(dir / "game.arc", skip_block_byte, pattern(1, 9));
       },
       {"--apply=fix.apf", "--json", "game.arc"},
       {"apply", false, "game.arc", 0},
       [&](const document& d, const fs::path&) {
         EXPECT_EQ(d["entries"], verdicts("apply"));
         EXPECT_EQ(d["made_for"], made_for);
       },
       true},
      {"an entry that holds other data, in another archive",
       [](const fs::path& dir) {
         make_fix(dir);
         overwrite_file(dir / "game.arc", skip_block_byte, pattern(1, 9));
         // Entry 1's first bytes are replaced as well, so here the entry itself no longer matches
         // and the run is refused.
         overwrite_file(dir / "game.arc", static_cast<std::size_t>(record_at(original, 1).offset),
                        pattern(8, 9));
       },
       {"--apply=fix.apf", "--json", "game.arc"},
       {"apply", false, "game.arc", 1},
       [&](const document& d, const fs::path&) {
         EXPECT_EQ(d["entries"][0],
                   document({{"index", 1}, {"verdict", "does_not_match"}, {"held", 8}}));
         // Entry 2 is still judged by itself and would apply. One entry that does not match stops
         // the whole run, and the archive's bytes stay.
         EXPECT_EQ(d["entries"][1],
                   document({{"index", 2}, {"verdict", "apply"}, {"held", nullptr}}));
         EXPECT_EQ(d["made_for"], made_for);
         EXPECT_EQ(d["error"]["file"], "fix.apf");
       },
       false,
       {1}},
      {"a revert",
       applied,
       {"--revert=fix.apf", "--json", "game.arc"},
       {"revert", false, "game.arc", 0},
       [](const document& d, const fs::path& dir) {
         EXPECT_EQ(d["patch"], "fix.apf");
         EXPECT_EQ(d["refused"], document::array());
         // The appended data ended the archive: it is cut off, and nothing stays unreferenced.
         EXPECT_EQ(d["tail_cut"], document({{"length_before", 1280}, {"length_after", 700}}));
         EXPECT_EQ(d["left_unreferenced"], nullptr);
         // Every entry's record goes back to where the original archive had it.
         document restored = document::array();
         // Both entries are listed, also entry 2, whose movie was written in place.
         for (std::int32_t index : {1, 2}) {
           record_spec was = record_at(original, index);
           restored.push_back({{"index", index}, {"offset", was.offset}, {"size", was.size}});
         }
         EXPECT_EQ(d["restored"], restored);
         // Only the movie needs bytes written back. Entry 1's new data was appended, so its old
         // data was never overwritten and restoring its record is enough.
         ASSERT_EQ(d["replacements"].size(), 1u);
         EXPECT_EQ(d["replacements"][0]["index"], 2);
         EXPECT_EQ(d["replacements"][0]["kind"], "in_place");
         // The bytes the movie overwrote, put back.
         EXPECT_EQ(d["replacements"][0]["size"], edits.at(2).size());
         // Compared entry by entry through the reverted file's own records, which checks the
         // restored offsets and sizes together with the data.
         bytes reverted = read_file(dir / "game.arc");
         for (std::int32_t i = 0; i < 4; ++i) {
           EXPECT_TRUE(entry_data(reverted, i) == entry_data(original, i)) << "entry " << i;
         }
       },
       true},
      {"a revert of a patch never applied",
       make_fix,
       {"--revert=fix.apf", "--json", "game.arc"},
       {"revert", false, "game.arc", 1},
       [](const document& d, const fs::path&) {
         // Each entry gives its own refusal instead of the run stopping at the first, and the
         // error names both 1 and 2.
         ASSERT_EQ(d["refused"].size(), 2u);
         EXPECT_EQ(d["refused"][0]["index"], 1);
         EXPECT_EQ(d["refused"][1]["index"], 2);
         EXPECT_EQ(d["restored"], document::array());
         EXPECT_EQ(d["replacements"], document::array());
       },
       false,
       {1, 2}},
  };
  for (const document_case& c : cases) check(c);
}

// A usage error gives a document too when --json, or a beginning of it that names nothing else,
// is among the options; the mode and the archive are told when the whole command line was read.
TEST(JsonDocument, UsageErrors) {
  struct usage_case {
    const char* what;
    std::vector<std::string> arguments;
    envelope expected;  // status 0: no document
    const char* message;
  };
  // What is known when the error arises decides the envelope. An unknown option leaves both mode
  // and archive null, and two modes leave only the mode null. Where --json is the value of
  // --description, follows -- or carries a value, no document is asked for and the envelope stays
  // empty.
  const usage_case cases[] = {
      {"an unknown option",
       {"--json", "--bogus", "game.arc"},
       {nullptr, false, nullptr, 2},
       "unknown option '--bogus'"},
      {"--json abbreviated, after the error",
       {"--bogus", "game.arc", "--js"},
       {nullptr, false, nullptr, 2},
       "unknown option '--bogus'"},
      {"two modes",
       {"-t", "-x", "--json", "game.arc"},
       {nullptr, false, "game.arc", 2},
       "'--list' and '--extract' cannot be used together"},
      {"an option of another mode",
       {"-t", "-n", "--json", "game.arc"},
       {"list", false, "game.arc", 2},
       "option '--dry-run' does not go with '--list'"},
      {"no archive", {"--json"}, {"patch", false, nullptr, 2}, "missing archive operand"},
      {"no entry index",
       {"-x", "--json", "game.arc", "two"},
       {"extract", false, "game.arc", 2},
       "'two' is not an entry index (0 to 65535)"},
      {"--json as the value of another option",
       {"--description", "--json", "--bogus", "a.arc"},
       {},
       "unknown option '--bogus'"},
      {"--json after --", {"--bogus", "--", "--json"}, {}, "unknown option '--bogus'"},
      {"--json with a value", {"--json=yes", "game.arc"}, {}, "option '--json' takes no argument"},
  };
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "game.arc", original);
    tool_result result = run_tool(dir.path(), c.arguments);
    // The text on standard error is the same with and without a document, so a person at the
    // terminal loses nothing by --json.
    EXPECT_EQ(result.err,
              std::string("arcpatch: ") + c.message + "\nusage: arcpatch [OPTION]... ARCHIVE\n");
    // Status 0 is only the table's mark for no document; the tool itself still ends with 2.
    if (c.expected.status == 0) {
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
    } else {
      document parsed = checked_document(result, c.expected);
      // The message stands alone here, without the program's name and the usage line. The file is
      // empty because the error lies in the command line.
      EXPECT_EQ(parsed["error"],
                document({{"file", ""}, {"message", c.message}, {"entries", document::array()}}));
    }
    EXPECT_TRUE(read_file(dir / "game.arc") == original);
  }
}

// Linux lets a name hold any bytes; the document shows U+FFFD where a name is not UTF-8, and is
// still written whole.
TEST(JsonDocument, NamesThatAreNotUtf8) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Windows names are UTF-16";
  const std::string archive =
      "\xff"
      "game.arc";
  const std::string folder = "edits\xfe";
  // The bytes EF BF BD are U+FFFD in UTF-8. The single byte FF cannot occur in UTF-8 and becomes
  // one such character, and the rest of the name is kept.
  const std::string shown_archive =
      "\xef\xbf\xbd"
      "game.arc";
  const std::string shown_folder = "edits\xef\xbf\xbd";
  temp_dir dir;
  write_file(dir / archive, original);
  lay_out(dir.path(), edits, folder);
  tool_result result = run_tool(dir.path(), {"--json", "-C", folder, archive});
  document parsed = checked_document(result, {"patch", false, shown_archive.c_str(), 0});
  document expected = expected_replacements(original, edits);
  // The model gives bare file names, so the shown folder is put before each: 00001.raw becomes the
  // folder, a slash and 00001.raw. A plain slash will do, as this test is skipped under Wine.
  for (document& placed : expected)
    placed["file"] = shown_folder + "/" + std::string(placed["file"]);
  EXPECT_EQ(parsed["replacements"], expected);
  EXPECT_TRUE(read_file(dir / archive) == expected_patch(original, edits));

  // A directory in the place of a replacement file brings about an error whose path contains the
  // odd folder name.
  fs::create_directory(dir / folder / raw_name(3));
  tool_result refused = run_tool(dir.path(), {"--json", "-C", folder, archive});
  EXPECT_EQ(refused.exit_status, 1);
  // Standard error carries the name's raw bytes while the document shows U+FFFD, so the two texts
  // differ here and are compared separately.
  EXPECT_EQ(refused.err, "arcpatch: " + folder + "/00003.raw: not a regular file\n");
  document failed = document::parse(refused.out);
  EXPECT_EQ(failed["archive"], shown_archive);
  EXPECT_EQ(failed["error"], document({{"file", shown_folder + "/00003.raw"},
                                       {"message", "not a regular file"},
                                       {"entries", {3}}}));
}

// A full disk or a pipe without reader refuses every mode before it changes anything, with
// --json as without: the document's opening goes out before the first change, and the check of
// a plain run's report is made there.
TEST(JsonDocument, StandardOutputThatCannotTakeIt) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine's standard handles are no pipes of Windows";
  // How far the directory is prepared: the edits only, a finished run that can be undone, a patch
  // file made, or that patch also applied.
  enum class before { edits, run, patch, applied };
  struct output_case {
    const char* what;
    std::vector<std::string> arguments;
    before laid_out;
    bool to_full_device;  // /dev/full, else a pipe without reader
    int exit_status;
    std::string err;
  };
  const std::string broken = "arcpatch: standard output: cannot write: Broken pipe\n";
  const std::string full = "arcpatch: standard output: cannot write: No space left on device\n";
  const output_case cases[] = {
      {"a run into a pipe without reader", {"--json", "game.arc"}, before::edits, false, 1, broken},
      {"an extraction into a pipe without reader",
       {"-x", "-C", "out", "--json", "game.arc"},
       before::edits,
       false,
       1,
       broken},
      {"an undo into a pipe without reader",
       {"--undo", "--json", "game.arc"},
       before::run,
       false,
       1,
       broken},
      {"a listing into a pipe without reader",
       {"-t", "--json", "game.arc"},
       before::edits,
       false,
       1,
       broken},
      {"a run into a full device", {"--json", "game.arc"}, before::edits, true, 1, full},
      {"a run without a journal into a full device",
       {"--json", "--no-journal", "game.arc"},
       before::edits,
       true,
       1,
       full},
      {"a dry run into a full device", {"-n", "--json", "game.arc"}, before::edits, true, 1, full},
      {"an undo into a full device", {"--undo", "--json", "game.arc"}, before::run, true, 1, full},
      {"an apply into a full device",
       {"--apply=fix.apf", "--json", "game.arc"},
       before::patch,
       true,
       1,
       full},
      {"a revert into a full device",
       {"--revert=fix.apf", "--json", "game.arc"},
       before::applied,
       true,
       1,
       full},
      {"an extraction into a full device",
       {"-x", "-C", "out", "--json", "game.arc"},
       before::edits,
       true,
       1,
       full},
      {"the making of a patch into a full device",
       {"--make-patch=new.apf", "--json", "game.arc"},
       before::edits,
       true,
       1,
       full},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "game.arc", original);
    fs::create_directory(dir / "out");
    // The edits lie beside the archive in every row, so a plain run always has something it would
    // change if the output did not stop it.
    lay_out(dir.path(), edits);
    if (c.laid_out == before::run) {
      ASSERT_EQ(run_tool(dir.path(), {"game.arc"}).exit_status, 0);
    } else if (c.laid_out != before::edits) {
      // Both remaining states need the patch file; the one that reverts also applies it below.
      make_fix(dir.path());
    }
    if (c.laid_out == before::applied) {
      ASSERT_EQ(run_tool(dir.path(), {"--apply=fix.apf", "game.arc"}).exit_status, 0);
    }
    // Taken after the preparation, since two of the states have already changed the archive by
    // then.
    const bytes kept = read_file(dir / "game.arc");
    tool_options options;
    int ends[2] = {-1, -1};
    if (c.to_full_device) {
      // Opening this device succeeds and each write to it fails with no space left, so the failure
      // comes from the write itself.
      options.standard_output = "/dev/full";
    } else {
      // The reading end is closed before the tool starts. Otherwise the tool could inherit it and
      // be a reader of its own pipe, and its writes would not fail.
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      options.standard_output_descriptor = ends[1];
    }
    tool_result result = run_tool(dir.path(), c.arguments, options);
    // The test's own copy of the writing end is needed until the tool has started. It is -1 in the
    // rows that use the full device, which have nothing to close.
    if (ends[1] >= 0) ::close(ends[1]);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(read_file(dir / "game.arc") == kept) << "the archive changed";
    // This and the next check are made for every row, though only an extraction could fill the
    // folder and only the making of a patch could create new.apf.
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "an extraction wrote files";
    EXPECT_FALSE(fs::exists(dir / "new.apf")) << "a patch was written";
  }
}

}  // namespace
}  // namespace arcpatch::testing
