/*
 * Runs the arcpatch tool on small archives in temporary folders and checks what `--make-patch`
 * writes, prints and refuses. Two fixtures lay out `game.arc` with replacement files under
 * `edits`, build the command line and hand it to `run_tool`, which gives back the exit status and
 * both output streams. Finished patches are decoded with `read_patch` or listed with `-t`, so the
 * checks cover the bytes as well as the tool's own account of them. Folder listings taken before
 * and after a refused command show that it left no new file behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/archive_model.hpp"
#include "support/patch_file_model.hpp"
#include "support/run_tool.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Messages show paths with the separator of the system the tool runs on, so expected texts join
// `edits` and the file name with this one.
const std::string slash = tool_runs_under_wine() ? "\\" : "/";
const std::string version = ARCPATCH_VERSION;

// Entry 0's file holds its data already, entry 1's is new text, entry 2's is a movie.
struct edited_archive {
  temp_dir dir;
  // The archive as first written, kept in memory so that a test can tell whether the file on disk
  // has changed.
  bytes archive = four_small_entries();

  edited_archive() {
    write_file(dir / "game.arc", archive);
    fs::create_directory(dir / "edits");
    write_file(dir / "edits" / raw_name(0), entry_data(archive, 0));
    // Thirty bytes are more than the 8 that entry 1 holds, so the new text has to be appended.
    write_file(dir / "edits" / raw_name(1), pattern(30, 2));
    // Entry 2 holds 64 bytes, so a movie of 60 fits in its place; one of 65 is refused.
    write_file(dir / "edits" / raw_name(2), movie(60, 1, 1));
  }
  // Looks at the top level only and keeps bare file names, so a change inside `edits` does not
  // show here. The set makes the order of the directory listing irrelevant.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& item : fs::directory_iterator(dir.path())) {
      found.insert(item.path().filename().string());
    }
    return found;
  }
  // The extra options go in front of the archive's name, which stays the last argument. The patch
  // always lands in `game.arcpatch`, so a second call in the same folder needs `--force`.
  tool_result make(std::vector<std::string> options = {}) const {
    std::vector<std::string> arguments = {"--make-patch", "game.arcpatch", "-C", "edits"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("game.arc");
    return run_tool(dir.path(), arguments);
  }
};

// The 17 bytes of `text` are 16 hexadecimal digits and the terminator. Leading zeros are kept:
// 0x1f becomes 000000000000001f.
std::string fingerprint_of(const bytes& archive) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, archive_fingerprint(archive));
  return text;
}

TEST(MakePatch, WritesThePatchOfWhatDiffersAndLeavesTheArchiveAlone) {
  edited_archive edited;
  tool_result made = edited.make({"-v", "--description", "Deutsch, erster Teil"});
  // Fatal, because the patch read next exists only if the run succeeded.
  ASSERT_EQ(made.exit_status, 0) << made.err;
  bytes patch = read_file(edited.dir / "game.arcpatch");
  // The size in the last line is taken from the file itself, as the compressed length cannot be
  // written down beforehand.
  EXPECT_EQ(made.out, "entry 0 (edits" + slash +
                          "00000.raw): unchanged, left out\n"
                          "Adding edits" +
                          slash +
                          "00001.raw\n"
                          "Adding edits" +
                          slash +
                          "00002.raw\nISMOV\n"
                          "Writing game.arcpatch: 2 entries, " +
                          std::to_string(patch.size()) + " bytes\n");
  EXPECT_EQ(made.err, "");
  EXPECT_TRUE(read_file(edited.dir / "game.arc") == edited.archive);
  // No temporary file is left beside it.
  EXPECT_EQ(edited.names(), (std::set<std::string>{"edits", "game.arc", "game.arcpatch"}));

  model_patch model = read_patch(patch);
  EXPECT_EQ(model.archive_name, "game.arc");
  EXPECT_EQ(model.description, "Deutsch, erster Teil");
  EXPECT_EQ(model.made_by, version);
  ASSERT_EQ(model.entries.size(), 2u);
  // With entry 0 left out, a position in the patch is no longer an entry number: position 0 holds
  // entry 1 and position 1 holds entry 2.
  EXPECT_EQ(model.entries[0].index, 1u);
  EXPECT_TRUE(model.entries[0].new_digest == xxh128(pattern(30, 2)));
  EXPECT_EQ(model.entries[1].index, 2u);
  // The old digest covers the 64 bytes the archive holds for the movie, not the 60 that replace
  // them.
  EXPECT_TRUE(model.entries[1].old_digest == xxh128(entry_data(edited.archive, 2)));
}

TEST(MakePatch, ListsAPatchByItsMagicWhateverItsName) {
  edited_archive edited;
  ASSERT_EQ(edited.make({"--description", "Deutsch"}).exit_status, 0);
  // The new name ends like an archive's, so the tool can tell what the file is only from its
  // content.
  fs::rename(edited.dir / "game.arcpatch", edited.dir / "looks-like.arc");
  std::int64_t length = static_cast<std::int64_t>(fs::file_size(edited.dir / "looks-like.arc"));

  tool_result json = run_tool(edited.dir.path(), {"-t", "--json", "looks-like.arc"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["patch"], "looks-like.arc");
  EXPECT_EQ(document["length"], length);
  EXPECT_EQ(document["format_version"], 1);
  EXPECT_EQ(document["made_by"], version);
  EXPECT_EQ(document["archive"]["name"], "game.arc");
  EXPECT_EQ(document["archive"]["entry_count"], 4);
  EXPECT_EQ(document["archive"]["fingerprint"], fingerprint_of(edited.archive));
  EXPECT_EQ(document["description"], "Deutsch");
  // The patch was made without `--revertible` and its movie overwrites old data in place, so that
  // data cannot be restored from the patch alone.
  EXPECT_EQ(document["revertible"], false);
  ASSERT_EQ(document["entries"].size(), 2u);
  const nlohmann::json& text = document["entries"][0];
  const nlohmann::json& film = document["entries"][1];
  EXPECT_EQ(text["index"], 1);
  EXPECT_EQ(text["old_size"], 8);
  EXPECT_EQ(text["new_size"], 30);
  EXPECT_EQ(text["placement"], "appended");
  EXPECT_EQ(film["index"], 2);
  EXPECT_EQ(film["old_size"], 64);
  EXPECT_EQ(film["new_size"], 60);
  EXPECT_EQ(film["placement"], "in place");
  std::int64_t coded =
      text["coded_size"].get<std::int64_t>() + film["coded_size"].get<std::int64_t>();
  EXPECT_GT(text["coded_size"].get<std::int64_t>(), 0);
  // The frames are only part of the file, so their coded sizes must add up to less than its
  // length.
  EXPECT_LT(coded, length);

  tool_result listed = run_tool(edited.dir.path(), {"-t", "looks-like.arc"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // Two rows of 57 bytes, counting three for the arrow in UTF-8, and the terminator need 115 bytes
  // of the 256. The coded sizes come from the JSON listing, so the comparison also shows that both
  // listings agree.
  char lines[256];
  std::snprintf(lines, sizeof lines,
                "    1           8 \u2192          30  appended  %11" PRId64
                "\n"
                "    2          64 \u2192          60  in place  %11" PRId64 "\n",
                text["coded_size"].get<std::int64_t>(), film["coded_size"].get<std::int64_t>());
  EXPECT_EQ(listed.out, "patch for game.arc (4 entries, fingerprint " +
                            fingerprint_of(edited.archive) + "), made by arcpatch " + version +
                            "\ndescription: Deutsch\n"
                            "revertible: only where it was applied (it leaves out the old data "
                            "its movies overwrite)\n"
                            "index    old size      new size  placement  coded size\n" +
                            lines + "2 entries, " + std::to_string(length) + " bytes\n");
}

// A movie of 256 KiB re-encoded whole: its new data shares nothing with its old.
struct reencoded_movie {
  // 262144 bytes, the length of the old movie and of the new one.
  static constexpr std::int32_t size = 256 * 1024;
  temp_dir dir;
  // Entry 0 has 8 bytes at offset 256. The movie starts at 512 and runs to the end of the archive,
  // 512 + 262144 = 262656.
  bytes archive = make_archive({{8, 256, 1}, {size, 512, 2}}, 512 + size);
  // Exactly as long as the entry, so it overwrites the whole old movie; a longer one would be
  // refused.
  bytes encoded = movie(size, 5, 0);

  reencoded_movie() {
    write_file(dir / "game.arc", archive);
    fs::create_directory(dir / "edits");
    write_file(dir / "edits" / raw_name(1), encoded);
  }
  // The caller names the patch, so that one folder can hold the default and the revertible one
  // side by side.
  tool_result make(const std::string& patch, std::vector<std::string> options = {}) const {
    std::vector<std::string> arguments = {"--make-patch", patch, "-C", "edits"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("game.arc");
    return run_tool(dir.path(), arguments);
  }
};

// Adds up the bytes as stored in the patch, not the content they decode to. A kind with no frame
// gives 0.
std::size_t coded_bytes_of_kind(const model_patch& patch, std::uint8_t kind) {
  std::size_t total = 0;
  for (const model_frame& frame : patch.frames) {
    if (frame.kind == kind) total += frame.coded.size();
  }
  return total;
}

// By default a patch holds the movie's new data only: a re-encoded movie's patch is the new
// data's coded size and little more. --revertible adds the old bytes it overwrites, and the
// header of each says which it is, as -t shows.
TEST(MakePatch, LeavesTheOverwrittenDataOutUnlessRevertible) {
  reencoded_movie film;
  tool_result made = film.make("default.apf");
  ASSERT_EQ(made.exit_status, 0) << made.err;
  tool_result revertible = film.make("revertible.apf", {"--revertible"});
  ASSERT_EQ(revertible.exit_status, 0) << revertible.err;
  // Both patches were made from this same untouched archive, so the option is the only difference
  // between them.
  EXPECT_TRUE(read_file(film.dir / "game.arc") == film.archive);

  bytes small = read_file(film.dir / "default.apf");
  bytes large = read_file(film.dir / "revertible.apf");
  model_patch without = read_patch(small);
  model_patch with = read_patch(large);
  // Flag value 1 goes with a patch that leaves the old data out, and 0 with one that holds it.
  EXPECT_EQ(without.flags, 1u);
  // Frames of kind 3 carry the overwritten data; kinds 1 and 2 carry new data.
  EXPECT_EQ(coded_bytes_of_kind(without, 3), 0u);
  // Solid or in frames of its own, as the maker finds best.
  std::size_t new_data = coded_bytes_of_kind(without, 1) + coded_bytes_of_kind(without, 2);
  EXPECT_GT(new_data, 0u);
  // Headers and tables may add at most 2 percent: with 200000 coded bytes of new data, the file
  // may have 204000.
  EXPECT_LE(static_cast<double>(small.size()), 1.02 * static_cast<double>(new_data));
  EXPECT_EQ(with.flags, 0u);
  // Counts content before compression, which is known exactly: the whole old movie, since the new
  // one has the same length.
  std::uint32_t overwritten = 0;
  for (const model_frame& frame : with.frames) {
    if (frame.kind == 3) overwritten += frame.content_size;
  }
  EXPECT_EQ(overwritten, static_cast<std::uint32_t>(reencoded_movie::size));
  // How far the old movie compresses is left open, so the margin is loose: the old data must add
  // more than half of what the new data takes.
  EXPECT_GT(large.size(), small.size() + new_data / 2);

  for (auto [file, line, flag] :
       {std::tuple{"default.apf",
                   "revertible: only where it was applied (it leaves out the old data its "
                   "movies overwrite)\n",
                   false},
        std::tuple{"revertible.apf", "revertible: anywhere\n", true}}) {
    // The name tells which of the two patches a failure in the loop belongs to.
    SCOPED_TRACE(file);
    tool_result listed = run_tool(film.dir.path(), {"-t", file});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.out.find(line), std::string::npos) << listed.out;
    tool_result json = run_tool(film.dir.path(), {"-t", "--json", file});
    ASSERT_EQ(json.exit_status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["revertible"], flag);
  }
}

// --revertible says how a patch is made, and nothing to any other mode.
TEST(MakePatch, RevertibleGoesWithMakePatchOnly) {
  const std::vector<std::string> misplaced[] = {
      {"--revertible", "game.arc"},
      {"--revertible", "--apply", "game.arcpatch", "game.arc"},
      {"--revert", "game.arcpatch", "--revertible", "game.arc"},
      {"-t", "--revertible", "game.arc"},
  };
  for (const std::vector<std::string>& arguments : misplaced) {
    // The second argument differs from list to list, so it is enough to name the failing case.
    SCOPED_TRACE(arguments[1]);
    // No `game.arcpatch` exists in this folder, yet the message expected is about the option: the
    // command line is judged before the patch it names is looked for.
    edited_archive edited;
    std::set<std::string> before = edited.names();
    tool_result refused = run_tool(edited.dir.path(), arguments);
    // Status 2 stands for a wrong command line, while refusals that depend on the files end with
    // 1.
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "arcpatch: option '--revertible' needs '--make-patch'\n"
              "usage: arcpatch [OPTION]... ARCHIVE\n");
    EXPECT_TRUE(read_file(edited.dir / "game.arc") == edited.archive);
    EXPECT_EQ(edited.names(), before);
  }
}

// zstd's output is the same for the same data at the same level and parameters, and nothing in
// the file depends on the time or the machine's cores.
TEST(MakePatch, TheSameEditsGiveTheSameBytes) {
  edited_archive edited;
  ASSERT_EQ(edited.make().exit_status, 0);
  bytes first = read_file(edited.dir / "game.arcpatch");
  // Without `--force` this run would stop at the patch the first one left.
  ASSERT_EQ(edited.make({"--force"}).exit_status, 0);
  EXPECT_TRUE(read_file(edited.dir / "game.arcpatch") == first);
}

TEST(MakePatch, ForceReplacesAnExistingFile) {
  edited_archive edited;
  // What `--force` replaces need not be a patch: these are plain words.
  write_file(edited.dir / "game.arcpatch", text_bytes("an older patch"));
  tool_result made = edited.make({"--force"});
  EXPECT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(read_patch(read_file(edited.dir / "game.arcpatch")).entries.size(), 2u);
  EXPECT_EQ(edited.names(), (std::set<std::string>{"edits", "game.arc", "game.arcpatch"}));
}

// One way to be refused: `prepare` alters a fresh folder, `options` go on the command line, and
// the other members say what must come of it.
struct refusal_case {
  const char* what;
  // Runs before the folder is listed, so its own changes belong to the state that must be kept.
  std::function<void(edited_archive&)> prepare;
  std::vector<std::string> options;
  int exit_status = 1;
  // The whole of standard error, compared exactly.
  std::string err;
  // Whether a patch run from the same files (with -n) refuses as well.
  bool run_refuses = false;
};

// Each refusal leaves the folder as it was: the archive, the edits, no patch and no temporary.
TEST(MakePatch, RefusesAndWritesNothing) {
  // Cases that pass `--force` show what it does not allow: replacing a folder, or replacing the
  // archive when the patch's name is a second link to it.
  const refusal_case cases[] = {
      {"an existing patch file",
       [](edited_archive& e) { write_file(e.dir / "game.arcpatch", text_bytes("mine")); },
       {},
       1,
       "arcpatch: game.arcpatch: exists already (--force replaces it)\n"},
      {"a folder under the patch's name",
       [](edited_archive& e) { fs::create_directory(e.dir / "game.arcpatch"); },
       {"--force"},
       1,
       "arcpatch: game.arcpatch: is a directory, which is never replaced\n"},
      {"the archive itself under the patch's name",
       [](edited_archive& e) { fs::create_hard_link(e.dir / "game.arc", e.dir / "game.arcpatch"); },
       {"--force"},
       1,
       "arcpatch: game.arcpatch: is the archive itself\n"},
      {"a movie longer than its entry",
       [](edited_archive& e) { write_file(e.dir / "edits" / raw_name(2), movie(65, 1, 1)); },
       {},
       1,
       "arcpatch: edits" + slash +
           "00002.raw: movie data of 65 bytes is longer than the 64 bytes of entry 2\n",
       true},
      {"an archive whose entry count is negative",
       [](edited_archive& e) {
         // The archive starts with its entry count, little-endian and signed: 00 00 00 80 is
         // 0x80000000, which reads as -2147483648.
         overwrite_file(e.dir / "game.arc", 0, byte_values({0, 0, 0, 0x80}));
       },
       {},
       1,
       "arcpatch: game.arc: entry count -2147483648 is outside 0 to 65536\n",
       true},
      {"a replacement that is the archive",
       [](edited_archive& e) {
         // Creating a hard link fails where the name is taken, so the replacement file has to go
         // first.
         fs::remove(e.dir / "edits" / raw_name(1));
         fs::create_hard_link(e.dir / "game.arc", e.dir / "edits" / raw_name(1));
       },
       {},
       1,
       "arcpatch: edits" + slash + "00001.raw: is the archive itself\n",
       true},
      {"nothing that differs",
       [](edited_archive& e) {
         // Entry 0's file stays. A replacement is then still found, but it equals its entry, which
         // leaves nothing to store.
         fs::remove(e.dir / "edits" / raw_name(1));
         fs::remove(e.dir / "edits" / raw_name(2));
       },
       {},
       1,
       "arcpatch: game.arc: no replacement file differs from its entry: there is nothing to put "
       "in a patch\n"},
      {"a description with a control character",
       [](edited_archive&) {},
       {"--description", "one\ttwo"},
       2,
       "arcpatch: game.arcpatch: the description must be printable UTF-8 text of at most 4096 "
       "bytes\n"},
      {"a missing archive",
       [](edited_archive& e) { fs::remove(e.dir / "game.arc"); },
       {},
       1,
       "arcpatch: game.arc: cannot open for reading: No such file or directory\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    edited_archive edited;
    c.prepare(edited);
    std::set<std::string> before = edited.names();
    // Read after `prepare`, so that a header altered there counts as the original. A missing
    // archive gives empty bytes, and the comparison below is then skipped.
    bytes archive =
        fs::exists(edited.dir / "game.arc") ? read_file(edited.dir / "game.arc") : bytes{};
    tool_result made = edited.make(c.options);
    EXPECT_EQ(made.exit_status, c.exit_status);
    EXPECT_EQ(made.err, c.err);
    EXPECT_EQ(edited.names(), before);
    if (!archive.empty()) {
      EXPECT_TRUE(read_file(edited.dir / "game.arc") == archive);
    }
    if (c.run_refuses) {
      // The folder is still as `prepare` left it, so this run meets the same fault from the same
      // files.
      tool_result run = run_tool(edited.dir.path(), {"-n", "-C", "edits", "game.arc"});
      EXPECT_EQ(run.exit_status, 1) << "a patch run from the same files does not refuse";
    }
  }
}

// As the manual gives the journal's name: the archive's name and the suffix where they fit in 255
// bytes, else its first 221 bytes, a dash, the name's XXH3 in 16 hexadecimal digits, the suffix.
std::string journal_name_of(const std::string& archive) {
  const std::string suffix = ".arcpatch-journal";
  if (archive.size() + suffix.size() <= 255) return archive + suffix;
  // A dash, 16 digits and the terminator.
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016" PRIx64, XXH3_64bits(archive.data(), archive.size()));
  // The 17 is the length of the tag. What is left of the name is 255 - 17 - 17 = 221 bytes, so the
  // result fills the limit exactly.
  return archive.substr(0, 255 - 17 - suffix.size()) + tag + suffix;
}

// A patch under the name the archive's journal would take is refused while no journal lies
// there, under whatever path leads to that name, and with --force: the next run would find the
// patch where its journal goes. Nothing is written.
TEST(MakePatch, RefusesTheNameOfTheArchivesJournalWhenThereIsNone) {
  struct journal_case {
    std::string archive;
    std::string patch;  // beside it, through the path given
  };
  // 251 + 4 = 255 bytes, the longest name the limit allows, so its journal needs the shortened
  // form.
  const std::string long_archive = std::string(251, 'a') + ".arc";
  std::vector<journal_case> cases = {
      {"game.arc", "game.arc.arcpatch-journal"},
      {"game.arc", "./game.arc.arcpatch-journal"},
      {"game.arc", "edits/../game.arc.arcpatch-journal"},
      {"game.arc", "here/game.arc.arcpatch-journal"},
      {"./game.arc", "game.arc.arcpatch-journal"},
  };
  // Serves only to ask the file system for its longest file name. Where that is below 255, or
  // unknown and reported as -1, the long case is left out because its files could not be created.
  temp_dir probe;
  if (::pathconf(probe.path().c_str(), _PC_NAME_MAX) >= 255 && !tool_runs_under_wine()) {
    cases.push_back({long_archive, journal_name_of(long_archive)});
  }
  for (const journal_case& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.patch);
    edited_archive edited;
    // Only the last part of the path names the file, so `./game.arc` is renamed to itself, which
    // changes nothing.
    fs::rename(edited.dir / "game.arc", edited.dir / fs::path(c.archive).filename());
    // The link points to the folder it lies in, so `here/` leads to the same journal name by a
    // path whose text does not show it.
    fs::create_directory_symlink(".", edited.dir / "here");
    std::set<std::string> before = edited.names();
    // Both rounds share one folder, which works because a refusal leaves it as it was.
    for (std::vector<std::string> force : {std::vector<std::string>{}, {"--force"}}) {
      std::vector<std::string> arguments = {"--make-patch", c.patch, "-C", "edits"};
      arguments.insert(arguments.end(), force.begin(), force.end());
      arguments.push_back(c.archive);
      tool_result made = run_tool(edited.dir.path(), arguments);
      EXPECT_EQ(made.exit_status, 1);
      // The message repeats the path as it was typed, not the one it resolves to.
      EXPECT_EQ(made.err, "arcpatch: " + c.patch + ": is where the archive's journal goes\n");
      EXPECT_EQ(edited.names(), before);
      EXPECT_TRUE(read_file(edited.dir / fs::path(c.archive).filename()) == edited.archive);
    }
  }
}

// An archive near 2 GiB, sparse, whose entry 1 would be appended past the 32-bit offsets.
TEST(MakePatch, RefusesAppendsThatWouldTakeTheArchiveTo2GiB) {
  edited_archive edited;
  // Growing the file keeps its records and data at the front and adds 100 bytes less than 2 GiB in
  // all: 2147483648 - 100 = 2147483548.
  fs::resize_file(edited.dir / "game.arc", (std::uintmax_t{1} << 31) - 100);
  std::set<std::string> before = edited.names();
  tool_result made = edited.make();
  // The plain sum 2147483548 + 30 = 2147483578 is still below 2^31, so the 2147483648 in the
  // message is not that sum. It is one more than a signed 32-bit offset can hold.
  EXPECT_EQ(made.exit_status, 1);
  EXPECT_EQ(made.err, "arcpatch: edits" + slash +
                          "00001.raw: appending its 30 bytes to the archive's 2147483548 bytes "
                          "would reach 2147483648, past the 32-bit entry offsets\n");
  EXPECT_EQ(edited.names(), before);
  EXPECT_EQ(run_tool(edited.dir.path(), {"-n", "-C", "edits", "game.arc"}).exit_status, 1);
}

TEST(MakePatch, ListingRefusesADamagedPatch) {
  edited_archive edited;
  ASSERT_EQ(edited.make().exit_status, 0);
  bytes patch = read_file(edited.dir / "game.arcpatch");
  // One byte less is enough: the digest is read from the end of the file, so the cut shifts it as
  // well.
  patch.resize(patch.size() - 1);
  write_file(edited.dir / "cut.arcpatch", patch);
  tool_result listed = run_tool(edited.dir.path(), {"-t", "cut.arcpatch"});
  EXPECT_EQ(listed.exit_status, 1);
  // The digest is judged before anything is listed, so a damaged patch gives no partial table.
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "arcpatch: cut.arcpatch: damaged: its " + std::to_string(patch.size()) +
                            " bytes do not match the digest it ends with (cut short, or changed "
                            "since it was made)\n");
}

}  // namespace
}  // namespace arcpatch::testing
