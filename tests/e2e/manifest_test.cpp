/*
 * Checks the tool's manifests, which record the size and digest of each entry of a release, and
 * the `--verify` and `--status` modes that compare an archive with manifests and patches. A
 * `release_folder` holds a fresh `game.arc`; tests make a manifest or patch from it, change the
 * archive with `edit` or `--apply`, and compare the tool's report with expected text or JSON.
 * `parse` decodes a manifest from its raw bytes, and `unreferenced` works out the last line of a
 * verify report from the archive's records. The order of steps matters, since a manifest or patch
 * describes the archive as it was when made.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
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

// The manifest as docs/manifest-format.md lays it out, read apart from the tool's parser.
struct read_manifest {
  std::uint32_t entry_count = 0;
  std::uint64_t fingerprint = 0;
  std::uint64_t archive_length = 0;
  std::string name, description, made_by;
  // The size and the 16 digest bytes of each entry, in entry order.
  std::vector<std::pair<std::uint32_t, std::vector<std::byte>>> entries;
  // Whether the last 16 bytes of the file are the digest of all the bytes before them.
  bool digest_holds = false;
};

// Reads `width` bytes, least significant first, by starting at the highest one: 2C 01 gives 1 *
// 256 + 44 = 300. There is no range check, so the caller must know that the bytes exist, and
// `width` must not exceed 8.
std::uint64_t le(const bytes& b, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | std::to_integer<std::uint64_t>(b[at + i]);
  return value;
}

// The canonical form has a fixed byte order, so the 16 bytes can be compared with those in a file
// whatever the order on the machine.
std::vector<std::byte> canonical_digest(const std::byte* data, std::size_t size) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, size));
  std::vector<std::byte> out(16);
  for (int i = 0; i < 16; ++i) out[i] = std::byte{canonical.digest[i]};
  return out;
}

// Mismatches are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. Reading therefore goes on after one, and `file` must really hold the header, entries and
// trailer it announces.
read_manifest parse(const bytes& file) {
  read_manifest m;
  // Split in two because a hexadecimal escape takes in every hexadecimal digit that follows:
  // written in one piece, the A of APM would become part of it.
  const std::string magic =
      "\x89"
      "APM\r\n\x1A\n";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 8), magic);
  EXPECT_EQ(le(file, 8, 4), 1u);
  std::size_t header = le(file, 12, 4);
  m.entry_count = static_cast<std::uint32_t>(le(file, 16, 4));
  EXPECT_EQ(le(file, 20, 4), 0u);
  m.fingerprint = le(file, 24, 8);
  m.archive_length = le(file, 32, 8);
  std::size_t name = le(file, 40, 2), description = le(file, 42, 2), made_by = le(file, 44, 2);
  // The header's length includes its texts. For the name `game.arc` and the description `Steam
  // store` it is 48 + 8 + 11 = 67 plus the length of `made_by`.
  EXPECT_EQ(header, 48 + name + description + made_by);
  // An entry takes 20 bytes, 4 for the size and 16 for the digest, and the trailer takes 16. Four
  // entries thus add 96 bytes to the header, and nothing may follow.
  EXPECT_EQ(file.size(), header + 20 * m.entry_count + 16);
  // The three texts lie back to back from byte 48 with no terminators, so each starts where the
  // lengths before it end.
  const char* text = reinterpret_cast<const char*>(file.data()) + 48;
  m.name.assign(text, name);
  m.description.assign(text + name, description);
  m.made_by.assign(text + name + description, made_by);
  for (std::uint32_t i = 0; i < m.entry_count; ++i) {
    std::size_t at = header + 20 * i;
    m.entries.emplace_back(static_cast<std::uint32_t>(le(file, at, 4)),
                           std::vector<std::byte>(file.begin() + at + 4, file.begin() + at + 20));
  }
  // The trailer itself is left out of the digest.
  m.digest_holds = canonical_digest(file.data(), file.size() - 16) ==
                   std::vector<std::byte>(file.end() - 16, file.end());
  return m;
}

// The bytes of the data area that no record covers, overlaps counted once.
std::string unreferenced(const bytes& archive) {
  std::int32_t count = static_cast<std::int32_t>(le(archive, 0, 4));
  std::vector<bool> covered(archive.size(), false);
  for (std::int32_t i = 0; i < count; ++i) {
    record_spec record = record_at(archive, i);
    for (std::int32_t at = 0; at < record.size; ++at) covered[record.offset + at] = true;
  }
  std::size_t free = 0;
  // The data area starts after the 4-byte count and 16 bytes for each record, at 4 + 16 * 4 = 68
  // for four entries.
  for (std::size_t at = 4 + 16 * static_cast<std::size_t>(count); at < archive.size(); ++at) {
    free += covered[at] ? 0 : 1;
  }
  std::string digits = std::to_string(free);
  // Commas go in from the right, so positions further left stay valid: 1234567 becomes 1234,567
  // and then 1,234,567. The index is signed because numbers of one or two digits make it negative,
  // and the loop must then not run.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits + " bytes no entry points to\n";
}

struct release_folder {
  temp_dir dir;
  // Stays as first written while `edit` and `--apply` change the file on disk. Tests read the file
  // again when they need its present state.
  bytes archive = four_small_entries();

  release_folder() { write_file(dir / "game.arc", archive); }
  tool_result run(const std::vector<std::string>& arguments) const {
    return run_tool(dir.path(), arguments);
  }
  // Entry `index` gets `data` through a patch run.
  void edit(std::int32_t index, const bytes& data) const {
    // The folder is emptied first, so that one call replaces one entry and files of earlier calls
    // are not applied again.
    fs::create_directories(dir / "edits");
    for (const auto& item : fs::directory_iterator(dir / "edits")) fs::remove(item.path());
    write_file(dir / "edits" / raw_name(index), data);
    // A failure here is reported but ends only this method; the calling test goes on.
    ASSERT_EQ(run({"-C", "edits", "game.arc"}).exit_status, 0);
  }
};

TEST(MakeManifest, WritesEachEntrysSizeAndDigestAsDocumented) {
  release_folder release;
  tool_result made =
      release.run({"--make-manifest=v1.0.apm", "--description=Steam store", "game.arc"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  bytes file = read_file(release.dir / "v1.0.apm");
  // Both the entry count and the file's real length have to show in the message.
  EXPECT_EQ(made.out, "Writing v1.0.apm: 4 entries, " + std::to_string(file.size()) + " bytes\n");
  EXPECT_EQ(made.err, "");
  read_manifest m = parse(file);
  EXPECT_TRUE(m.digest_holds);
  EXPECT_EQ(m.fingerprint, archive_fingerprint(release.archive));
  EXPECT_EQ(m.archive_length, release.archive.size());
  EXPECT_EQ(m.name, "game.arc");
  EXPECT_EQ(m.description, "Steam store");
  EXPECT_EQ(m.made_by, ARCPATCH_VERSION);
  // Fatal, as the loop below takes four entries for granted.
  ASSERT_EQ(m.entries.size(), 4u);
  for (std::int32_t i = 0; i < 4; ++i) {
    // Size and digest are worked out anew from the archive in memory, so they do not rest on what
    // the tool reports.
    bytes data = entry_data(release.archive, i);
    EXPECT_EQ(m.entries[static_cast<std::size_t>(i)].first, data.size());
    EXPECT_EQ(m.entries[static_cast<std::size_t>(i)].second,
              canonical_digest(data.data(), data.size()));
  }
  EXPECT_TRUE(read_file(release.dir / "game.arc") == release.archive);
}

TEST(MakeManifest, RefusesAndLeavesEverythingAsItWas) {
  struct refusal_case {
    const char* what;
    // Whether entry 3 is made to point past the end of the archive before the run.
    bool unsound_record;
    bool manifest_exists;
    std::vector<std::string> arguments;
    // Only the start of standard error, so a text may break off in the middle of a word.
    std::string err;
  };
  const refusal_case cases[] = {
      {"a manifest exists",
       false,
       true,
       {"--make-manifest=m.apm", "game.arc"},
       "arcpatch: m.apm: exists already (--force replaces it)\n"},
      {"a record past the end",
       true,
       false,
       {"--make-manifest=m.apm", "game.arc"},
       "arcpatch: game.arc: entry 3's 8 bytes at offset 5000 run past the arc"},
      {"a description with a control character",
       false,
       false,
       {"--make-manifest=m.apm", "--description=a\tb", "game.arc"},
       "arcpatch: m.apm: the description must be printable UTF-8 text of at most 4096 bytes\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    release_folder release;
    if (c.unsound_record) {
      // The change is made in memory and then written out, so the comparison at the end expects
      // the altered archive to be kept.
      set_record(release.archive, 3, {8, 5000, 4});
      write_file(release.dir / "game.arc", release.archive);
    }
    if (c.manifest_exists) write_file(release.dir / "m.apm", text_bytes("mine"));
    tool_result result = release.run(c.arguments);
    // Any failing status will do here; the message tells the refusals apart.
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    // The manifest may be there only if the test put it there, and then it must still hold its old
    // text.
    EXPECT_EQ(fs::exists(release.dir / "m.apm"), c.manifest_exists);
    if (c.manifest_exists) {
      EXPECT_EQ(slurp(release.dir / "m.apm"), "mine");
    }
    EXPECT_TRUE(read_file(release.dir / "game.arc") == release.archive);
  }
}

TEST(Verify, ExitsZeroOnTheReleaseAndNamesEachEntryThatDiffers) {
  release_folder release;
  ASSERT_EQ(release.run({"--make-manifest=v1.1.apm", "--description=Steam store", "game.arc"})
                .exit_status,
            0);
  tool_result same = release.run({"--verify=v1.1.apm", "game.arc"});
  EXPECT_EQ(same.exit_status, 0) << same.err;
  // A release goes by the manifest's file name without its extension, with the description in
  // brackets after it.
  EXPECT_EQ(same.out, "v1.1 (Steam store): all 4 entries match\n" + unreferenced(release.archive));
  EXPECT_EQ(same.err, "");

  // A size above 999 shows that the report groups digits: 1,234.
  release.edit(1, pattern(1234, 7));
  // Read again, because the run has changed which bytes the records cover.
  bytes edited = read_file(release.dir / "game.arc");
  tool_result differs = release.run({"--verify=v1.1.apm", "game.arc"});
  EXPECT_EQ(differs.exit_status, 1);
  EXPECT_EQ(differs.out,
            "entry 1 differs: 1,234 bytes, the release had 8\n"
            "v1.1 (Steam store): 1 of 4 entries differ: 1\n" +
                unreferenced(edited));
  // The verdict appears twice: the report on standard output and, because the status is 1, an
  // error on standard error.
  EXPECT_EQ(differs.err,
            "arcpatch: game.arc: 1 of 4 entries differ from the release v1.1 (Steam store): 1\n");
  // Verifying a differing archive must not alter it.
  EXPECT_TRUE(read_file(release.dir / "game.arc") == edited);
}

TEST(Verify, NamesTheReleaseTheArchiveIsOrTheClosest) {
  release_folder release;
  ASSERT_EQ(release.run({"--make-manifest=v1.0.apm", "game.arc"}).exit_status, 0);
  // Lies between the two manifests, so they differ in entry 2 alone and the archive on disk is now
  // v1.1.
  release.edit(2, pattern(64, 9));
  ASSERT_EQ(
      release.run({"--make-manifest=v1.1.apm", "--description=itch.io", "game.arc"}).exit_status,
      0);
  // One exact match among several manifests is enough for status 0, even though v1.0 differs.
  tool_result is = release.run({"--verify=v1.0.apm", "--verify=v1.1.apm", "game.arc"});
  EXPECT_EQ(is.exit_status, 0) << is.err;
  EXPECT_EQ(is.out,
            "v1.0: 1 entry differs\n"
            "v1.1 (itch.io): 0 entries differ\n"
            "release: v1.1 (itch.io): all 4 entries match\n" +
                unreferenced(read_file(release.dir / "game.arc")));

  // The archive now differs from v1.1 in entry 0 and from v1.0 in entries 0 and 2. The closest
  // release is the one with fewer differences, and only its differing entries are listed. The new
  // data has the old length of 8 bytes, so the digest alone gives it away.
  release.edit(0, pattern(8, 3));
  tool_result closest = release.run({"--verify=v1.0.apm", "--verify=v1.1.apm", "game.arc"});
  EXPECT_EQ(closest.exit_status, 1);
  EXPECT_EQ(closest.out,
            "v1.0: 2 entries differ\n"
            "v1.1 (itch.io): 1 entry differs\n"
            "entry 0 differs: 8 bytes, the release had 8\n"
            "closest release: v1.1 (itch.io): 1 of 4 entries differ: 0\n" +
                unreferenced(read_file(release.dir / "game.arc")));
}

TEST(Verify, RefusesAManifestThatIsNotSound) {
  release_folder release;
  ASSERT_EQ(release.run({"--make-manifest=m.apm", "game.arc"}).exit_status, 0);
  bytes sound = read_file(release.dir / "m.apm");
  struct damage_case {
    const char* what;
    bytes file;
    std::string message;
  };
  bytes flipped = sound;
  // Byte 60 lies behind the 48 fixed header bytes and the 8 of the name, so the fields at the
  // front still read correctly and the digest has to catch the change.
  flipped[60] ^= std::byte{1};
  // Dropping the last byte shifts the 16 that are taken for the digest.
  bytes cut(sound.begin(), sound.end() - 1);
  // An empty file is refused for its length and an archive for its magic, not for a wrong digest,
  // so those two checks come first.
  const damage_case cases[] = {
      {"a flipped byte", flipped, "its digest does not match its bytes"},
      {"cut short", cut, "its digest does not match its bytes"},
      {"an archive", release.archive, "it does not start with the manifest magic"},
      {"empty", {}, "it is 0 bytes, shorter than a header and a trailer"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(release.dir / "m.apm", c.file);
    tool_result result = release.run({"--verify=m.apm", "game.arc"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("arcpatch: m.apm: is not a sound manifest: " + c.message))
        << result.err;
  }
}

TEST(Verify, WritesItsJsonDocument) {
  release_folder release;
  ASSERT_EQ(release.run({"--make-manifest=m.apm", "game.arc"}).exit_status, 0);
  release.edit(1, pattern(30, 7));
  tool_result result = release.run({"--verify=m.apm", "--json", "game.arc"});
  EXPECT_EQ(result.exit_status, 1);
  nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["mode"], "verify");
  EXPECT_EQ(document["status_name"], "refused");
  EXPECT_EQ(document["matches"], false);
  EXPECT_EQ(document["entry_count"], 4);
  EXPECT_EQ(document["releases"][0]["manifest"], "m.apm");
  // `size` is what the archive holds now and `release_size` what the manifest records.
  EXPECT_EQ(document["releases"][0]["differing"],
            nlohmann::json::parse(R"([{"index":1,"size":30,"readable":true,"release_size":8}])"));
  EXPECT_EQ(document["error"]["entries"], nlohmann::json::parse("[1]"));
}

TEST(Verify, TakesAPatchThatCarriesTheManifestOfItsArchive) {
  release_folder release;
  fs::create_directories(release.dir / "a");
  write_file(release.dir / "a" / raw_name(1), pattern(30, 1));
  ASSERT_EQ(release
                .run({"--make-patch=de.apf", "-C", "a", "--with-manifest", "--description=Deutsch",
                      "game.arc"})
                .exit_status,
            0);
  // Made from the same edits but without the manifest, to show what the option adds.
  ASSERT_EQ(release.run({"--make-patch=plain.apf", "-C", "a", "game.arc"}).exit_status, 0);
  EXPECT_NE(release.run({"-t", "de.apf"})
                .out.find("manifest: of the archive it was made from, for --verify\n"),
            std::string::npos);
  EXPECT_EQ(release.run({"-t", "plain.apf"}).out.find("manifest:"), std::string::npos);
  // Taken from the original archive, so it is valid only until the patch is applied below.
  const std::string free = unreferenced(release.archive);

  // The manifest inside describes the archive before patching, so the untouched archive matches it
  // in full.
  tool_result before = release.run({"--verify=de.apf", "game.arc"});
  EXPECT_EQ(before.exit_status, 0) << before.err;
  EXPECT_EQ(before.out, "de (Deutsch): all 4 entries match\n" + free);

  ASSERT_EQ(release.run({"--apply=de.apf", "game.arc"}).exit_status, 0);
  // Entry 1 no longer matches the manifest, but it holds the patch's own data, which still counts
  // as unmodified and keeps the status at 0.
  tool_result applied = release.run({"--verify=de.apf", "game.arc"});
  EXPECT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_EQ(applied.out, "de (Deutsch): unmodified except for the patch's entries: 1\n" +
                             unreferenced(read_file(release.dir / "game.arc")));

  // Entry 2 belongs neither to the release nor to the patch. It alone counts as a difference, and
  // entry 1 is reported separately.
  release.edit(2, pattern(64, 9));
  tool_result edited = release.run({"--verify=de.apf", "game.arc"});
  EXPECT_EQ(edited.exit_status, 1);
  EXPECT_EQ(edited.out,
            "entry 2 differs: 64 bytes, the release had 64\n"
            "de (Deutsch): 1 of 4 entries differ: 2; the patch's entries 1 hold its data\n" +
                unreferenced(read_file(release.dir / "game.arc")));

  tool_result plain = release.run({"--verify=plain.apf", "game.arc"});
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_EQ(plain.err,
            "arcpatch: plain.apf: is a patch file that carries no manifest (--make-patch "
            "--with-manifest makes one that does)\n");
}

TEST(Status, SaysOfEachPatchWhetherItIsOnTheArchive) {
  release_folder release;
  fs::create_directories(release.dir / "a");
  fs::create_directories(release.dir / "b");
  write_file(release.dir / "a" / raw_name(1), pattern(30, 1));
  write_file(release.dir / "a" / raw_name(3), pattern(20, 2));
  // Both patches replace entry 1 with different data, while entry 3 is touched by `a.apf` alone.
  write_file(release.dir / "b" / raw_name(1), pattern(40, 3));
  ASSERT_EQ(release.run({"--make-patch=a.apf", "-C", "a", "game.arc"}).exit_status, 0);
  ASSERT_EQ(release.run({"--make-patch=b.apf", "-C", "b", "game.arc"}).exit_status, 0);
  const std::vector<std::string> both = {"--status=a.apf", "--status=b.apf", "game.arc"};

  tool_result none = release.run(both);
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, "a.apf: not applied: 2 entries\nb.apf: not applied: 1 entry\n");

  ASSERT_EQ(release.run({"--apply=b.apf", "game.arc"}).exit_status, 0);
  bytes applied = read_file(release.dir / "game.arc");
  // Entry 1 now holds the data of `b.apf`, so `a.apf` conflicts there, while its entry 3 is still
  // as it was. A conflict is a finding, not a failure, so the status stays 0.
  tool_result one = release.run(both);
  EXPECT_EQ(one.exit_status, 0);
  EXPECT_EQ(one.out,
            "a.apf: conflicting with b.apf on 1; not applied on 3\nb.apf: applied: 1 entry\n");
  EXPECT_TRUE(read_file(release.dir / "game.arc") == applied);

  // An ordinary run writes the same 30 bytes that `a.apf` holds for entry 1. The state is judged
  // by the data, so the patch counts as applied there although `--apply` was never used for it.
  release.edit(1, pattern(30, 1));
  tool_result partly = release.run(both);
  EXPECT_EQ(partly.out,
            "a.apf: partly applied: applied on 1; not applied on 3\n"
            "b.apf: conflicting with a.apf on 1\n");

  // These 5 bytes are neither the old data of entry 3 nor what `a.apf` would put there, which
  // makes them other data.
  release.edit(3, pattern(5, 5));
  EXPECT_EQ(release.run({"--status=a.apf", "game.arc"}).out,
            "a.apf: partly applied: applied on 1; other data on 3\n");

  tool_result unreadable = release.run({"--status=a.apf", "--status=none.apf", "game.arc"});
  EXPECT_EQ(unreadable.exit_status, 1);
  // One patch that cannot be read stops the report for the readable one as well.
  EXPECT_EQ(unreadable.out, "");
  EXPECT_NE(unreadable.err.find("arcpatch: none.apf: "), std::string::npos) << unreadable.err;
}

TEST(Status, APatchForTwoReleasesIsNotAppliedOnEither) {
  release_folder release;
  bytes other = release.archive;
  // The second release differs in one record: its entry 1 takes 8 bytes from offset 200.
  set_record(other, 1, {8, 200, 2});
  fs::create_directories(release.dir / "b");
  write_file(release.dir / "b" / "game.arc", other);
  fs::create_directories(release.dir / "a");
  write_file(release.dir / "a" / raw_name(1), pattern(30, 1));
  // `--release` names the further archive the patch must also fit.
  ASSERT_EQ(release.run({"--make-patch=a.apf", "-C", "a", "--release=b/game.arc", "game.arc"})
                .exit_status,
            0);
  for (const char* archive : {"game.arc", "b/game.arc"}) {
    SCOPED_TRACE(archive);
    // Before applying, the old data of either release counts as not applied, so no archive is
    // reported as holding other data.
    EXPECT_EQ(release.run({"--status=a.apf", archive}).out, "a.apf: not applied: 1 entry\n");
    ASSERT_EQ(release.run({"--apply=a.apf", archive}).exit_status, 0);
    EXPECT_EQ(release.run({"--status=a.apf", archive}).out, "a.apf: applied: 1 entry\n");
  }
}

TEST(Status, WritesItsJsonDocument) {
  release_folder release;
  fs::create_directories(release.dir / "a");
  write_file(release.dir / "a" / raw_name(1), pattern(30, 1));
  ASSERT_EQ(release.run({"--make-patch=a.apf", "-C", "a", "game.arc"}).exit_status, 0);
  tool_result result = release.run({"--status=a.apf", "--json", "game.arc"});
  EXPECT_EQ(result.exit_status, 0);
  nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["mode"], "status");
  // Compared as parsed JSON, so the line breaks inside the raw string do not matter. `size` is 8,
  // the entry's present length, because the 30 new bytes are not applied, and `other_patch` is
  // null since no second patch was given.
  EXPECT_EQ(document["patches"], nlohmann::json::parse(R"([{"patch":"a.apf","state":"not applied",
      "conflicts_with":[],"entries":[{"index":1,"state":"not applied","size":8,
      "other_patch":null}]}])"));
}

}  // namespace
}  // namespace arcpatch::testing
