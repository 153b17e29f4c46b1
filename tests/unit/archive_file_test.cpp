#include "archive/archive_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "support/archive_model.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

// The one way every mode opens the archive, and the name of the journal beside it.
namespace arcpatch {
namespace {

using namespace arcpatch::testing;
namespace fs = std::filesystem;

class recording_guard : public output_guard {
 public:
  std::optional<archive_files> seen;
  std::function<void()> react = [] {};

  void archive_opened(const archive_files& files) override {
    seen = files;
    react();
  }
};

std::string refusal_of(const fs::path& path, archive_access access, output_guard& guard) {
  try {
    open_archive(path, access, guard);
  } catch (const failure& error) {
    return error.what();
  }
  return "opened";
}

platform::file_identity identity_of(const fs::path& path) {
  return platform::file::open(path, platform::open_mode::read).info().identity;
}

const archive_access every_access[] = {archive_access::read, archive_access::update,
                                       archive_access::update_dry_run};

TEST(OpenArchive, TellsTheGuardOfTheArchiveAndOfWhatLiesUnderItsJournalsName) {
  temp_dir dir;
  write_file(dir / "game.arc", pattern(40, 1));
  for (archive_access access : every_access) {
    recording_guard guard;
    open_archive(dir / "game.arc", access, guard);
    ASSERT_TRUE(guard.seen);
    EXPECT_TRUE(guard.seen->archive.same_file(identity_of(dir / "game.arc")));
    EXPECT_FALSE(guard.seen->journal) << "a journal that is not there";
  }
  write_file(dir / "game.arc.arcpatch-journal", {});
  for (archive_access access : every_access) {
    recording_guard guard;
    open_archive(dir / "game.arc", access, guard);
    ASSERT_TRUE(guard.seen && guard.seen->journal);
    EXPECT_TRUE(guard.seen->journal->same_file(identity_of(dir / "game.arc.arcpatch-journal")));
  }
}

// What the guard refuses is refused before the lock is asked for: a run whose output goes into
// the archive hears so even while another run holds it.
TEST(OpenArchive, TheGuardDecidesBeforeTheLock) {
  temp_dir dir;
  write_file(dir / "game.arc", pattern(40, 1));
  auto holder = platform::file::open(dir / "game.arc", platform::open_mode::update);
  ASSERT_TRUE(holder.try_lock_exclusive());
  for (archive_access access : every_access) {
    recording_guard guard;
    guard.react = [] { throw failure("game.arc", "refused by the guard"); };
    EXPECT_EQ(refusal_of(dir / "game.arc", access, guard), "refused by the guard");
  }
}

TEST(OpenArchive, EveryAccessRefusesTheSameFiles) {
  temp_dir dir;
  fs::create_directory(dir / "folder");
  for (archive_access access : every_access) {
    recording_guard guard;
    EXPECT_EQ(refusal_of("", access, guard), "the archive path is empty");
    EXPECT_NE(refusal_of(dir / "folder", access, guard), "opened");
    EXPECT_NE(refusal_of(dir / "missing.arc", access, guard), "opened");
    EXPECT_FALSE(guard.seen) << "the guard was asked about a file that is refused";
  }
}

// Readers share the archive; a mode that may change it, or a dry run of one, has it alone.
TEST(OpenArchive, ReadersShareTheLockAndTheOthersHaveItAlone) {
  temp_dir dir;
  write_file(dir / "game.arc", pattern(40, 1));
  const std::string in_use = "in use by another run of arcpatch";
  for (archive_access first : every_access) {
    for (archive_access second : every_access) {
      SCOPED_TRACE(std::to_string(static_cast<int>(first)) + " then " +
                   std::to_string(static_cast<int>(second)));
      recording_guard guard;
      archive_file held = open_archive(dir / "game.arc", first, guard);
      bool shared = first == archive_access::read && second == archive_access::read;
      EXPECT_EQ(refusal_of(dir / "game.arc", second, guard), shared ? "opened" : in_use);
    }
  }
}

std::string tag_of(const std::string& name) {
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016llx",
                static_cast<unsigned long long>(XXH3_64bits(name.data(), name.size())));
  return tag;
}

TEST(JournalName, IsTheArchivesNameAndTheSuffixWhereTheyFit) {
  EXPECT_EQ(journal_name_for("game.arc", 255), "game.arc.arcpatch-journal");
  std::string fits(238, 'a');
  EXPECT_EQ(journal_name_for(fits, 255), fits + ".arcpatch-journal");
}

TEST(JournalName, KeepsAsMuchOfALongNameAsLeavesRoomForItsDigest) {
  for (std::size_t length : {239u, 255u, 600u}) {
    std::string name(length, 'b');
    EXPECT_EQ(journal_name_for(name, 255),
              std::string(221, 'b') + tag_of(name) + ".arcpatch-journal");
  }
  std::string name(100, 'c');
  EXPECT_EQ(journal_name_for(name, 80), std::string(46, 'c') + tag_of(name) + ".arcpatch-journal");
}

// The staging folder's prefix, with room left for its 16 random digits: the name whole where it
// fits, else shortened as the journal's is, the dot before it and the infix after it kept.
TEST(JournalName, TheSameSchemeNamesAnyCompanionWithATextBeforeAndAfter) {
  std::string fits(231, 'd');
  EXPECT_EQ(companion_name_for(fits, ".", ".apply-", 239), "." + fits + ".apply-");
  for (std::size_t length : {232u, 255u}) {
    std::string name(length, 'e');
    fs::path prefix = companion_name_for(name, ".", ".apply-", 239);
    EXPECT_EQ(prefix, "." + std::string(214, 'e') + tag_of(name) + ".apply-");
    EXPECT_EQ(prefix.native().size() + 16, 255u);
  }
}

// A character of four UTF-8 bytes is a UTF-16 surrogate pair: on either platform the name is cut
// before the character that would not fit whole, and the digest is of the name in UTF-8.
TEST(JournalName, NeverCutsACharacterInTwo) {
  const std::string game = "\xF0\x9F\x8E\xAE";  // U+1F3AE
  std::string name;
  for (int i = 0; i < 130; ++i) name += game;
  std::string kept;
  while (platform::path_from_utf8(kept + game).native().size() <= 221) kept += game;
  fs::path journal = journal_name_for(platform::path_from_utf8(name), 255);
  EXPECT_EQ(platform::display_name(journal), kept + tag_of(name) + ".arcpatch-journal");
  EXPECT_LE(journal.native().size(), 255u);
}

}  // namespace
}  // namespace arcpatch
