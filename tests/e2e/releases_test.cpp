#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/patch_file_model.hpp"
#include "support/run_tool.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

// One patch for several releases of an archive, from the command line: made with --release,
// listed with -t, applied to and reverted from each release, and the releases it refuses.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const std::string slash = tool_runs_under_wine() ? "\\" : "/";

constexpr std::int32_t LARGE = 1536 * 1024;  // coded in frames of its own, against its old data
constexpr std::int32_t SLOT = 512 + LARGE;   // entry 2's: room for a movie

bytes with(bytes data, std::size_t at, const bytes& over) {
  std::copy(over.begin(), over.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  return data;
}

void put_entry(bytes& archive, std::int32_t index, const bytes& data) {
  record_spec record = record_at(archive, index);
  std::copy(data.begin(), data.end(), archive.begin() + record.offset);
}

// A text, a large entry, a movie slot, two more texts.
bytes release_a() {
  return make_archive({{200, 256, 0},
                       {LARGE, 512, 1},
                       {5000, SLOT, 2},
                       {300, SLOT + 5120, 3},
                       {100, SLOT + 5632, 4}},
                      SLOT + 6144);
}

// The same entry count and skip block; a few bytes of the large entry and of the movie slot
// differ, entry 3 is shorter and entry 4, which no edit touches, differs too.
bytes release_b() {
  bytes b = release_a();
  put_entry(b, 1, with(entry_data(b, 1), 700000, pattern(100, 40)));
  put_entry(b, 2, with(entry_data(b, 2), 100, pattern(100, 41)));
  set_record(b, 3, {250, SLOT + 5120, 3});
  put_entry(b, 4, pattern(100, 42));
  return b;
}

// Edits that differ from both releases' data: a text, a few bytes of the large entry, a movie,
// another text.
std::map<std::int32_t, bytes> edits_of(const bytes& a) {
  return {{0, pattern(250, 1)},
          {1, with(entry_data(a, 1), 1200000, pattern(64, 2))},
          {2, movie(4000, 3, 10)},
          {3, pattern(320, 4)}};
}

std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// As docs/patch-format.md defines a release's fingerprint: XXH3-64 of its entry table, then of
// the digest of each edited entry's old data in it, in index order.
std::string release_fingerprint(const bytes& archive, const std::map<std::int32_t, bytes>& edits) {
  std::int32_t count = 0;
  std::memcpy(&count, archive.data(), 4);
  bytes hashed(archive.begin() + 4 + 4 * count, archive.begin() + 4 + 16 * count);
  for (const auto& [index, data] : edits) {
    digest128 old = xxh128(entry_data(archive, index));
    hashed.insert(hashed.end(), old.begin(), old.end());
  }
  return hex64(XXH3_64bits(hashed.data(), hashed.size()));
}

bytes table_of(const bytes& archive) {
  std::int32_t count = 0;
  std::memcpy(&count, archive.data(), 4);
  return bytes(archive.begin(), archive.begin() + 4 + 16 * count);
}

// game.arc (release A) beside b/game.arc (release B) and the edits, made against A.
struct two_releases {
  temp_dir dir;
  bytes a = release_a();
  bytes b = release_b();
  std::map<std::int32_t, bytes> edits = edits_of(a);

  two_releases() {
    write_file(dir / "game.arc", a);
    fs::create_directories(dir / "b");
    write_file(dir / "b" / "game.arc", b);
    fs::create_directory(dir / "edits");
    for (const auto& [index, data] : edits) write_file(dir / "edits" / raw_name(index), data);
  }

  tool_result make(std::vector<std::string> options) const {
    std::vector<std::string> arguments = {"--make-patch", "p.apf", "-C", "edits"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("game.arc");
    return run_tool(dir.path(), arguments);
  }
  tool_result run(const std::vector<std::string>& arguments) const {
    return run_tool(dir.path(), arguments);
  }
};

TEST(Releases, OnePatchListsEachReleaseItWasMadeFor) {
  two_releases made;
  write_file(made.dir / "copy.arc", made.a);  // a third release that holds A's data
  tool_result result = made.make({"--release=Steam=b/game.arc", "--release=copy.arc"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("Release Steam (game.arc): 3 entries hold other old data\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Release copy.arc (copy.arc): 0 entries hold other old data\n"),
            std::string::npos);
  tool_result listed = made.run({"-t", "p.apf"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  std::string releases = "release game.arc: fingerprint " +
                         release_fingerprint(made.a, made.edits) +
                         ", game.arc\n"
                         "release Steam: fingerprint " +
                         release_fingerprint(made.b, made.edits) +
                         ", game.arc, 3 entries differ\n"
                         "release copy.arc: fingerprint " +
                         release_fingerprint(made.a, made.edits) + ", copy.arc\n";
  EXPECT_NE(listed.out.find("revertible: only where it was applied (it leaves out the old data "
                            "its movies overwrite)\n" +
                            releases + "index    old size"),
            std::string::npos)
      << listed.out;

  nlohmann::json document = nlohmann::json::parse(made.run({"-t", "--json", "p.apf"}).out);
  ASSERT_EQ(document["releases"].size(), 3u);
  EXPECT_EQ(document["releases"][1]["name"], "Steam");
  EXPECT_EQ(document["releases"][1]["description"], "game.arc");
  EXPECT_EQ(document["releases"][1]["fingerprint"], release_fingerprint(made.b, made.edits));
  EXPECT_EQ(document["releases"][1]["entries_with_other_old_data"], 3);
  EXPECT_EQ(document["releases"][2]["entries_with_other_old_data"], 0);
}

// The new data is coded against each distinct old data: release B's differing entries get
// frames of their own for its old data (variant 1), and a release that holds A's old data adds
// none.
TEST(Releases, ReleasesWithTheSameOldDataShareItsFrames) {
  two_releases made;
  write_file(made.dir / "copy.arc", made.a);
  ASSERT_EQ(made.make({"--revertible", "--release=copy.arc"}).exit_status, 0);
  model_patch shared = read_patch(read_file(made.dir / "p.apf"));
  ASSERT_EQ(made.make({"--revertible", "--force"}).exit_status, 0);
  model_patch alone = read_patch(read_file(made.dir / "p.apf"));
  EXPECT_EQ(shared.flags, 2u);
  EXPECT_EQ(shared.frames.size(), alone.frames.size());
  EXPECT_TRUE(std::ranges::all_of(shared.frames,
                                  [](const model_frame& f) { return (f.reserved & 0xFF) == 0; }));

  ASSERT_EQ(made.make({"--revertible", "--force", "--release=B=b/game.arc"}).exit_status, 0);
  model_patch both = read_patch(read_file(made.dir / "p.apf"));
  std::map<std::uint32_t, std::set<int>> variant_kinds;  // entry index: kinds of variant 1
  for (const model_frame& frame : both.frames) {
    if ((frame.reserved & 0xFF) == 1) {
      variant_kinds[both.entries[frame.subject].index].insert(frame.kind);
    }
  }
  // Entry 1 has new data against B's old data, entry 2 (a movie, solid) B's overwritten bytes;
  // entry 3 is solid, so B's other old data there needs no frame.
  EXPECT_EQ(variant_kinds, (std::map<std::uint32_t, std::set<int>>{{1, {2}}, {2, {3}}}));
}

// Each release gets what a patch run of the edits gives it; the revert gives each entry back
// the old data it had there: from the kept file, or from the patch made --revertible.
TEST(Releases, ApplyAndRevertOnEachRelease) {
  for (bool revertible : {false, true}) {
    two_releases made;
    std::vector<std::string> options = {"--release=B=b/game.arc"};
    if (revertible) options.push_back("--revertible");
    ASSERT_EQ(made.make(options).exit_status, 0);
    for (const auto& [archive, original] :
         {std::pair{fs::path("game.arc"), made.a}, {fs::path("b") / "game.arc", made.b}}) {
      SCOPED_TRACE(archive.string() + (revertible ? ", revertible" : ""));
      tool_result applied = made.run({"--apply", "p.apf", archive.string()});
      ASSERT_EQ(applied.exit_status, 0) << applied.err;
      EXPECT_TRUE(read_file(made.dir / archive) == expected_patch(original, made.edits));
      EXPECT_EQ(
          made.run({"--apply", "p.apf", archive.string()}).out,
          "p.apf: every entry holds its new data already: " + archive.string() + " is unchanged\n");
      tool_result reverted = made.run({"--revert", "p.apf", archive.string()});
      ASSERT_EQ(reverted.exit_status, 0) << reverted.err;
      bytes after = read_file(made.dir / archive);
      EXPECT_TRUE(table_of(after) == table_of(original));
      for (std::int32_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(entry_data(after, i) == entry_data(original, i)) << "entry " << i;
      }
    }
  }
}

// An archive may hold one release's data in one entry and another's in the next: each entry is
// applied as the first release whose old data it holds, which the dry run and the document name.
TEST(Releases, EachEntryIsAppliedAsTheReleaseWhoseOldDataItHolds) {
  two_releases made;
  ASSERT_EQ(made.make({"--release=B=b/game.arc"}).exit_status, 0);
  bytes mixed = made.a;
  put_entry(mixed, 1, entry_data(made.b, 1));
  write_file(made.dir / "mixed.arc", mixed);
  tool_result planned = made.run({"-n", "--apply", "p.apf", "mixed.arc"});
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  EXPECT_EQ(planned.out.substr(0, planned.out.find("Inserting")),
            "entry 0: apply (release game.arc)\n"
            "entry 1: apply (release B)\n"
            "entry 2: apply (release game.arc)\n"
            "entry 3: apply (release game.arc)\n");
  tool_result applied = made.run({"--json", "--apply", "p.apf", "mixed.arc"});
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  nlohmann::json document = nlohmann::json::parse(applied.out);
  EXPECT_EQ(document["entries"][1]["release"], "B");
  EXPECT_EQ(document["entries"][2]["release"], "game.arc");
  EXPECT_TRUE(read_file(made.dir / "mixed.arc") == expected_patch(mixed, made.edits));
}

// An entry that holds no release's old data refuses the patch as before, whatever the other
// entries hold.
TEST(Releases, AnArchiveOfNoReleaseIsRefusedUnchanged) {
  two_releases made;
  ASSERT_EQ(made.make({"--release=B=b/game.arc"}).exit_status, 0);
  bytes other = made.b;
  put_entry(other, 3, pattern(250, 50));
  write_file(made.dir / "other.arc", other);
  tool_result applied = made.run({"--apply", "p.apf", "other.arc"});
  EXPECT_EQ(applied.exit_status, 1);
  EXPECT_EQ(applied.err,
            "arcpatch: p.apf: entry 3 holds 250 bytes that this patch was not made from (another "
            "version of the game, or another patch changed it)\n"
            "arcpatch: p.apf: not applied: 1 of its 4 entries hold data it was not made from; "
            "other.arc is unchanged\n");
  EXPECT_TRUE(read_file(made.dir / "other.arc") == other);
}

// A release that cannot share the patch is refused at making time with its name: nothing is
// written, and no archive changes.
TEST(Releases, RefusesAReleaseThatDoesNotMatchAndWritesNothing) {
  struct refusal {
    const char* what;
    std::function<bytes(bytes)> release;  // from release B
    std::vector<std::string> options;
    int status;
    std::string message;
  };
  const std::vector<refusal> cases = {
      {"another entry count",
       [](bytes) {
         return make_archive({{200, 256, 0}, {100, 512, 1}}, 1024);
       },
       {"--release=B=b/game.arc"},
       1,
       "arcpatch: b/game.arc: release B has 2 entries, game.arc 5: a patch for several releases "
       "needs the same entry count and skip block\n"},
      {"another skip block",
       [](bytes b) {
         b[4] ^= std::byte{1};
         return b;
       },
       {"--release=B=b/game.arc"},
       1,
       "arcpatch: b/game.arc: release B has another skip block than game.arc: a patch for "
       "several releases needs the same entry count and skip block\n"},
      {"a movie slot too short",
       [](bytes b) {
         set_record(b, 2, {3000, SLOT, 2});
         return b;
       },
       {"--release=B=b/game.arc"},
       1,
       "arcpatch: edits" + slash +
           "00002.raw: release B: movie data of 4000 bytes is longer than the 3000 bytes of entry "
           "2"},
      {"a record outside the data area",
       [](bytes b) {
         set_record(b, 3, {300, SLOT + 6000, 3});
         return b;
       },
       {"--release=B=b/game.arc"},
       1,
       "arcpatch: b/game.arc: release B: entry 3"},
      {"two releases of one name",
       [](bytes b) { return b; },
       {"--release=B=b/game.arc", "--release=B=b/game.arc"},
       2,
       "arcpatch: b/game.arc: two releases are named B\n"},
      {"an empty name",
       [](bytes b) { return b; },
       {"--release==b/game.arc"},
       2,
       "arcpatch: option '--release' needs a name before '=', as NAME=PATH"},
      {"eight others",
       [](bytes b) { return b; },
       {"--release=1=b/game.arc", "--release=2=b/game.arc", "--release=3=b/game.arc",
        "--release=4=b/game.arc", "--release=5=b/game.arc", "--release=6=b/game.arc",
        "--release=7=b/game.arc", "--release=8=b/game.arc"},
       2,
       "arcpatch: game.arc: a patch is made for at most 8 releases, the archive and 7 others\n"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    two_releases made;
    bytes release = c.release(made.b);
    write_file(made.dir / "b" / "game.arc", release);
    tool_result result = made.make(c.options);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err;
    EXPECT_FALSE(fs::exists(made.dir / "p.apf"));
    EXPECT_TRUE(read_file(made.dir / "game.arc") == made.a);
    EXPECT_TRUE(read_file(made.dir / "b" / "game.arc") == release);
  }
}

}  // namespace
}  // namespace arcpatch::testing
