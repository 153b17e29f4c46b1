#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reliability/fault_injection.hpp"
#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// How many of the folder's names are staging folders of an archive named game.arc.
int staging_folders_in(const fs::path& folder) {
  int found = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().filename().string().starts_with(".game.arc.apply-")) ++found;
  }
  return found;
}

// Through a link in another folder, which may lie on another file system, the decoded data goes
// beside the real archive, as its journal does, for an apply and for a revert. Seen while each is
// held before its first write to the archive, when everything is staged.
TEST(Staging, ThroughALinkTheFolderLiesBesideTheRealArchive) {
  temp_dir dir;
  fs::create_directory(dir / "real");
  fs::create_directory(dir / "links");
  fs::create_directory(dir / "edits");
  write_file(dir / "real" / "game.arc", make_archive({{8, 70, 1}, {8, 80, 2}}, 700));
  write_file(dir / "edits" / raw_name(1), pattern(30, 2));
  tool_result made =
      run_tool(dir.path(), {"--make-patch", "fix.apf", "-C", "edits", "real/game.arc"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  fs::create_symlink("../real/game.arc", dir / "links" / "game.arc");

  for (const char* mode : {"--apply", "--revert"}) {
    SCOPED_TRACE(mode);
    held_run run(dir.path(), {mode, "fix.apf", "links/game.arc"},
                 fault_options(dir / "real" / "game.arc", dir / "held.log", 1, "pause"));
    ASSERT_TRUE(run.reached()) << "the run never wrote to the archive";
    EXPECT_EQ(staging_folders_in(dir / "links"), 0);
    EXPECT_EQ(staging_folders_in(dir / "real"), 1);
    tool_result result = run.finish();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(staging_folders_in(dir / "real"), 0);
  }
}

// The entry table says what the apply writes: the staged new data, the appends and the journal's
// old bytes. With less free than that on the archive's file system (as statvfs tells it, which
// the fault injector cuts to whole blocks of the free bytes it is given), the apply and its dry
// run are refused before anything is decoded, naming each part; with enough, it goes ahead.
TEST(Staging, AnApplyTheDiskHasNoRoomForIsRefusedBeforeItStages) {
  temp_dir dir;
  const bytes base = make_archive({{8, 70, 1}, {8, 80, 2}}, 700);
  write_file(dir / "game.arc", base);
  fs::create_directory(dir / "edits");
  write_file(dir / "edits" / raw_name(1), pattern(3000, 2));
  tool_result made = run_tool(dir.path(), {"--make-patch", "fix.apf", "-C", "edits", "game.arc"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  auto free_bytes = [&](long bytes) {
    tool_options options = fault_options(dir / "game.arc", dir / "fault.log");
    options.environment.push_back("ARCPATCH_FAULT_FREE_BYTES=" + std::to_string(bytes));
    return options;
  };
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "a dry run" : "an apply");
    std::vector<std::string> arguments = {"--apply", "fix.apf", "game.arc"};
    if (dry) arguments.insert(arguments.begin(), "-n");
    tool_result refused = run_tool(dir.path(), arguments, free_bytes(4096));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "arcpatch: fix.apf: applying it needs 6164 bytes on the file system of game.arc, "
              "which has 4096 free: 3000 for the decoded new data while it is staged, 3140 "
              "appended to the archive and 24 kept by the journal; game.arc is unchanged\n");
    EXPECT_EQ(staging_folders_in(dir.path()), 0);
    EXPECT_TRUE(read_file(dir / "game.arc") == base);
  }
  tool_result applied = run_tool(dir.path(), {"--apply", "fix.apf", "game.arc"}, free_bytes(8192));
  EXPECT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_FALSE(read_file(dir / "game.arc") == base);
}

}  // namespace
}  // namespace arcpatch::testing
