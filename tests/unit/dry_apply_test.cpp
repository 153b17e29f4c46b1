#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/failure.hpp"
#include "patch_file/dry_apply.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

// A dry run's streams read the archive through a handle of their own, opened by its name after
// the run has taken over the locked one: only while the name still leads to the locked file.
// Another file moved into its place is refused, whatever it holds.
TEST(DryApply, ReadsOnlyTheArchiveItHoldsThroughAHandleOfItsOwn) {
  temp_dir dir;
  const bytes data = pattern(300, 1);
  write_file(dir / "game.arc", data);
  platform::file held = platform::file::open(dir / "game.arc", platform::open_mode::read);

  auto reread = patch_file::reopen_for_streams(held, dir / "game.arc");
  bytes back(data.size());
  reread->read_exact_at(0, back);
  EXPECT_TRUE(back == data);

#ifdef _WIN32
  GTEST_SKIP() << "Windows moves no file over one that is open, as the archive is";
#endif
  write_file(dir / "other.arc", data);
  std::filesystem::rename(dir / "other.arc", dir / "game.arc");
  try {
    patch_file::reopen_for_streams(held, dir / "game.arc");
    ADD_FAILURE() << "another file in the archive's place was read";
  } catch (const failure& refused) {
    EXPECT_NE(std::string(refused.what()).find("is no longer the file its name leads to"),
              std::string::npos)
        << refused.what();
  }
}

}  // namespace
}  // namespace arcpatch
