/*
 * Checks how a command line made by dropping files onto the program is rewritten. Each row gives
 * its words to dropped_onto_program, with a predicate that tells patches from other files: one
 * patch and one other file become an --apply with the patch first, and the remaining combinations
 * come back word for word.
 */
#include "cli/dropped_files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace arcpatch {
namespace {

using words = std::vector<std::string>;

TEST(DroppedFiles, APatchAndAnArchiveInEitherOrderBecomeAnApply) {
  const std::set<std::string> patches = {"C:\\mods\\de.arcpatch", "C:\\mods\\fr.arcpatch"};
  // Looks the path up in a set, so no file has to exist. "-t" is not in the set either, and the
  // last row checks that such an option beside a patch is not taken for the archive.
  auto is_patch = [&](const std::string& path) { return patches.contains(path); };
  struct drop_case {
    const char* what;
    words given;
    words run;
  };
  const words apply = {"arcpatch.exe", "--apply", "C:\\mods\\de.arcpatch", "C:\\game\\game.arc"};
  const drop_case cases[] = {
      {"the patch first", {"arcpatch.exe", "C:\\mods\\de.arcpatch", "C:\\game\\game.arc"}, apply},
      {"the archive first", {"arcpatch.exe", "C:\\game\\game.arc", "C:\\mods\\de.arcpatch"}, apply},
      {"two patches",
       {"arcpatch.exe", "C:\\mods\\de.arcpatch", "C:\\mods\\fr.arcpatch"},
       {"arcpatch.exe", "C:\\mods\\de.arcpatch", "C:\\mods\\fr.arcpatch"}},
      {"two archives",
       {"arcpatch.exe", "C:\\game\\a.arc", "C:\\game\\b.arc"},
       {"arcpatch.exe", "C:\\game\\a.arc", "C:\\game\\b.arc"}},
      {"an archive alone",
       {"arcpatch.exe", "C:\\game\\game.arc"},
       {"arcpatch.exe", "C:\\game\\game.arc"}},
      {"a patch and two archives",
       {"arcpatch.exe", "C:\\mods\\de.arcpatch", "C:\\game\\a.arc", "C:\\game\\b.arc"},
       {"arcpatch.exe", "C:\\mods\\de.arcpatch", "C:\\game\\a.arc", "C:\\game\\b.arc"}},
      {"an option with a patch",
       {"arcpatch.exe", "-t", "C:\\mods\\de.arcpatch"},
       {"arcpatch.exe", "-t", "C:\\mods\\de.arcpatch"}},
  };
  for (const drop_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dropped_onto_program(c.given, is_patch), c.run);
  }
}

}  // namespace
}  // namespace arcpatch
