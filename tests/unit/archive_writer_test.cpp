/*
 * Drives an archive_writer over a 100-byte file and compares the bytes on disk, or the text of the
 * failure thrown, with what each step must give. Both tests go through a dry run and a real run,
 * with the journal left out. Order matters: appends are finished before overwrites are planned,
 * and an overwrite is accepted only inside a range planned before it.
 */
#include "patch_run/archive_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/failure.hpp"
#include "support/temp_dir.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

constexpr std::int64_t ORIGINAL = 100;

// The steps of a run: an append, one that goes too far and is cut off, an overwrite of the
// original bytes.
void write_a_run(archive_writer& writer, const bytes& appended, const bytes& cut_off,
                 const bytes& over) {
  // The first append ends at 150 and the second would reach 220; finishing at 150 drops the second
  // whole.
  writer.append(ORIGINAL, {appended});
  writer.append(ORIGINAL + 50, {cut_off});
  writer.finish_appends(ORIGINAL + 50);
  // A range is an offset and a length: {10, 20} covers 10 to 29, and the 15 bytes written at 15
  // end exactly at its edge.
  writer.plan_overwrites({{10, 20}}, ORIGINAL, {});
  writer.overwrite(15, over);
  writer.finish_overwrites();
}

TEST(ArchiveWriter, DryRunTakesTheSameStepsAndChangesNothing) {
  temp_dir dir;
  bytes original = pattern(ORIGINAL, 1);
  bytes appended = pattern(50, 2), cut_off = pattern(70, 3), over = pattern(15, 4);
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    write_file(dir / "a.arc", original);
    // The dry run gets only a read handle, so it has to pass every step without needing write
    // access.
    auto file = platform::file::open(
        dir / "a.arc", dry_run ? platform::open_mode::read : platform::open_mode::update);
    run_journal journal(dir / "a.arc", file, std::nullopt, journal_choice::without);
    archive_writer writer(file, ORIGINAL, dry_run, journal, archive_identity{});
    write_a_run(writer, appended, cut_off, over);
    EXPECT_EQ(writer.overwrote(), !dry_run);
    bytes expected = original;
    if (!dry_run) {
      std::copy(over.begin(), over.end(), expected.begin() + 15);
      expected.insert(expected.end(), appended.begin(), appended.end());
    }
    EXPECT_TRUE(read_file(dir / "a.arc") == expected);
    // Cutting back restores the length of 100 but not the content: after the real run the bytes at
    // 15 to 29 stay overwritten.
    writer.cut_back();
    expected.resize(ORIGINAL);
    EXPECT_TRUE(read_file(dir / "a.arc") == expected);
  }
}

// Overwrites are what a journal has to know of before the first one: none may land where the run
// did not say it would write, and no append inside the original bytes.
TEST(ArchiveWriter, RefusesWritesOutsideTheirPlace) {
  temp_dir dir;
  bytes original = pattern(ORIGINAL, 1);
  bytes data = pattern(10, 2);
  auto refused = [&](archive_writer& writer, auto write) {
    try {
      write(writer);
    } catch (const failure& error) {
      return std::string(error.what());
    }
    return std::string("written");
  };
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    write_file(dir / "a.arc", original);
    auto file = platform::file::open(dir / "a.arc", platform::open_mode::update);
    run_journal journal(dir / "a.arc", file, std::nullopt, journal_choice::without);
    archive_writer writer(file, ORIGINAL, dry_run, journal, archive_identity{});
    // Nothing is planned yet, so even a place that the plan below will cover is refused.
    EXPECT_EQ(refused(writer, [&](archive_writer& w) { w.overwrite(20, data); }),
              "an overwrite of 10 bytes at offset 20 lies outside the ranges the run planned");
    writer.plan_overwrites({{10, 20}, {60, 10}}, ORIGINAL, {});
    // Bytes 21 to 30 run one past the first range, whose last byte is 29.
    EXPECT_EQ(refused(writer, [&](archive_writer& w) { w.overwrite(21, data); }),
              "an overwrite of 10 bytes at offset 21 lies outside the ranges the run planned");
    // Bytes 55 to 64 reach into the second range but start before it: overlapping is not enough.
    EXPECT_EQ(refused(writer, [&](archive_writer& w) { w.overwrite(55, data); }),
              "an overwrite of 10 bytes at offset 55 lies outside the ranges the run planned");
    EXPECT_EQ(refused(writer, [&](archive_writer& w) { w.append(ORIGINAL - 1, {data}); }),
              "an append at offset 99 would write inside the original 100 bytes");
    EXPECT_FALSE(writer.overwrote());
    EXPECT_TRUE(read_file(dir / "a.arc") == original);
    // Filling 60 to 69 exactly is accepted, also after the earlier refusals.
    EXPECT_EQ(refused(writer, [&](archive_writer& w) { w.overwrite(60, data); }), "written");
  }
}

}  // namespace
}  // namespace arcpatch
