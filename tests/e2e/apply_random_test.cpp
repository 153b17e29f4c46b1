#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t LENGTH = 600;

// A few entries whose records are often the same as an earlier one's (duplicate records) or lie
// inside one (an entry in a movie's slot), and otherwise apart.
std::vector<record_spec> random_records(std::mt19937& random) {
  std::size_t count = 3 + random() % 4;
  auto start = static_cast<std::int32_t>(4 + 16 * count);
  std::vector<record_spec> records;
  for (std::size_t i = 0; i < count; ++i) {
    auto opaque = static_cast<std::uint32_t>(i + 1);
    unsigned kind = records.empty() ? 0 : random() % 10;
    if (kind < 5) {
      auto size = static_cast<std::int32_t>(8 + random() % 57);
      auto offset = start + static_cast<std::int32_t>(random() % (500 - start));
      records.push_back({size, offset, opaque});
      continue;
    }
    record_spec outer = records[random() % records.size()];
    if (kind < 8) {
      records.push_back({outer.size, outer.offset, opaque});
      continue;
    }
    auto size = static_cast<std::int32_t>(1 + random() % static_cast<unsigned>(outer.size));
    auto offset = outer.offset + static_cast<std::int32_t>(
                                     random() % static_cast<unsigned>(outer.size - size + 1));
    records.push_back({size, offset, opaque});
  }
  return records;
}

// For some entries a file: the entry's data unchanged, new text, or a movie that fits its slot.
std::map<std::int32_t, bytes> random_files(std::mt19937& random, const bytes& archive,
                                           std::size_t count) {
  std::map<std::int32_t, bytes> files;
  for (std::size_t i = 0; i < count; ++i) {
    auto index = static_cast<std::int32_t>(i);
    record_spec record = record_at(archive, index);
    unsigned kind = random() % 10;
    auto seed = static_cast<unsigned>(random());
    if (kind < 2) continue;
    if (kind < 5) {
      files[index] =
          bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
    } else if (kind < 8 || record.size < 5) {
      files[index] = pattern(1 + random() % 40, seed);
    } else {
      std::size_t size = 5 + random() % static_cast<unsigned>(record.size - 4);
      files[index] = movie(size, seed, random() % (size - 4));
    }
  }
  return files;
}

// docs/patches.md promises that --apply gives byte for byte the archive that --skip-unchanged
// from the files the patch was made from gives on the same base. Many small random cases where
// the two are most likely to part: replaced entries that share data, unchanged or not, movies
// written over other entries' data. Cases that the run refuses (movies that disagree on a byte
// they share, or nothing to put in a patch) are passed over; most are not.
TEST(ApplyPatch, GivesWhatTheRunFromItsFilesGivesOnRandomArchivesWithSharedData) {
  std::mt19937 random(2026);
  constexpr int CASES = 250;
  int compared = 0;
  int differing = 0;
  std::string first_difference;
  for (int n = 0; n < CASES; ++n) {
    temp_dir dir;
    std::vector<record_spec> records = random_records(random);
    bytes base = make_archive(records, LENGTH);
    std::map<std::int32_t, bytes> files = random_files(random, base, records.size());
    std::map<std::int32_t, bytes> placed = changed_only(base, files);
    if (placed.empty() || first_movie_conflict(base, placed)) continue;
    write_file(dir / "base.arc", base);
    fs::create_directory(dir / "files");
    for (const auto& [index, data] : files) write_file(dir / "files" / raw_name(index), data);
    tool_result made = run_tool(dir.path(), {"--make-patch", "fix.apf", "-C", "files", "base.arc"});
    ASSERT_EQ(made.exit_status, 0) << "case " << n << ": " << made.err;

    write_file(dir / "direct.arc", base);
    tool_result direct = run_tool(dir.path(), {"--skip-unchanged", "-C", "files", "direct.arc"});
    ASSERT_EQ(direct.exit_status, 0) << "case " << n << ": " << direct.err;
    bytes expected = read_file(dir / "direct.arc");
    ASSERT_TRUE(expected == expected_patch(base, placed)) << "case " << n;

    write_file(dir / "game.arc", base);
    tool_result applied = run_tool(dir.path(), {"--apply", "fix.apf", "game.arc"});
    ASSERT_EQ(applied.exit_status, 0) << "case " << n << ": " << applied.err;
    tool_result again = run_tool(dir.path(), {"--apply", "fix.apf", "game.arc"});
    EXPECT_EQ(again.out, "fix.apf: every entry holds its new data already: game.arc is unchanged\n")
        << "case " << n << ": " << again.err;
    ++compared;
    if (read_file(dir / "game.arc") == expected) continue;
    if (differing++ == 0) {
      first_difference = "case " + std::to_string(n) + ", records";
      for (const record_spec& r : records) {
        first_difference += " " + std::to_string(r.size) + "@" + std::to_string(r.offset);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of " << compared << " compared; the first: " << first_difference;
  EXPECT_GT(compared, CASES / 2);
}

}  // namespace
}  // namespace arcpatch::testing
