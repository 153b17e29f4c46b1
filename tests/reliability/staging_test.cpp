#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
// beside the real archive, as its journal does. Seen while the apply is held before its first
// write to the archive, when every entry is staged.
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

  held_run run(dir.path(), {"--apply", "fix.apf", "links/game.arc"},
               fault_options(dir / "real" / "game.arc", dir / "held.log", 1, "pause"));
  ASSERT_TRUE(run.reached()) << "the apply never wrote to the archive";
  EXPECT_EQ(staging_folders_in(dir / "links"), 0);
  EXPECT_EQ(staging_folders_in(dir / "real"), 1);
  tool_result applied = run.finish();
  EXPECT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_EQ(staging_folders_in(dir / "real"), 0);
}

}  // namespace
}  // namespace arcpatch::testing
