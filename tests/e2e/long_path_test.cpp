#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/run_tool.hpp"

// An archive in a folder nested past 300 characters, past Windows' MAX_PATH of 260, named the
// ways users name it: every mode works there, without the \\?\ form typed.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Folders under the test's own, each 40 characters long.
std::vector<std::string> nested_folders(std::size_t count) {
  std::vector<std::string> folders;
  for (std::size_t level = 0; level < count; ++level) {
    folders.push_back("level-" + std::to_string(level) + "-" +
                      std::string(32, static_cast<char>('a' + level % 26)));
  }
  return folders;
}

// The folders joined with `separator`.
std::string joined(const std::vector<std::string>& folders, std::size_t from, std::size_t to,
                   const std::string& separator) {
  std::string path;
  for (std::size_t at = from; at < to; ++at) path += (path.empty() ? "" : separator) + folders[at];
  return path;
}

// An absolute path as a Windows user types it: under Wine, drive Z: is the root of the Unix
// file system.
std::string absolute(const fs::path& path) {
  if (!tool_runs_under_wine()) return path.string();
  std::string windows = "Z:" + path.string();
  for (char& c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

struct long_path_case {
  const char* what;
  std::size_t working_depth;  // how many of the nested folders the working directory lies in
  // The deepest folder, given its path, as named from the working directory.
  std::function<std::string(const fs::path&)> folder;
};

TEST(LongPaths, EveryModeWorksInAFolderNestedPastMaxPath) {
  const std::vector<std::string> folders = nested_folders(8);
  const std::size_t depth = folders.size();
  const std::map<std::int32_t, bytes> edits{{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};
  const bytes original = four_small_entries();
  const bytes patched = expected_patch(original, edits);
  const std::string sep = tool_runs_under_wine() ? "\\" : "/";
  const std::vector<long_path_case> cases = [&] {
    std::vector<long_path_case> all{
        {"absolute, from outside", 0, absolute},
        // The platform's separator, `/` and `..` (on Windows all made absolute and tidied
        // before Windows gets the path in the form that it takes as it is).
        {"relative, from a folder partway in", 2,
         [&](const fs::path&) {
           return joined(folders, 2, 5, sep) + "/../" + joined(folders, 4, depth, "/");
         }},
    };
    // Wine starts no program in a working directory longer than MAX_PATH: it starts it in
    // C:\windows instead, where the relative names lead nowhere.
    if (!tool_runs_under_wine()) {
      all.push_back(
          {"relative, from the folder itself", depth, [](const fs::path&) { return "."; }});
    }
    return all;
  }();
  for (const long_path_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const fs::path deep = dir / joined(folders, 0, depth, "/");
    const fs::path working = dir / joined(folders, 0, c.working_depth, "/");
    ASSERT_GT(deep.string().size(), 300u);
    fs::create_directories(deep / "edits");
    fs::create_directory(deep / "out");
    write_file(deep / "game.arc", original);
    for (const auto& [index, data] : edits) write_file(deep / "edits" / raw_name(index), data);
    const std::string folder = c.folder(deep);
    const std::string archive = folder + sep + "game.arc";

    tool_result listed = run_tool(working, {"-t", archive});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind("index ", 0), 0u) << listed.out;
    EXPECT_EQ(listed.err, "");

    tool_result extracted = run_tool(working, {"-x", "-C", folder + sep + "out", archive});
    EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(directory_contents(deep / "out"), expected_extraction(original));
    EXPECT_TRUE(read_file(deep / "game.arc") == original);

    tool_result run = run_tool(working, {"-C", folder + sep + "edits", archive});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file(deep / "game.arc") == patched);
    EXPECT_TRUE(fs::is_regular_file(deep / "game.arc.arcpatch-journal"));

    tool_result undo = run_tool(working, {"--undo", archive});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(undo.out.rfind("Undoing the last run: ", 0), 0u) << undo.out;
    EXPECT_EQ(undo.err, "");
    EXPECT_TRUE(read_file(deep / "game.arc") == original);

    // Messages name the archive as it was given, never in the \\?\ form.
    tool_result refused = run_tool(working, {"--undo", archive});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "arcpatch: " + archive + ": there is no run to undo\n");
  }
}

}  // namespace
}  // namespace arcpatch::testing
