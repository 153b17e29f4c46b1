#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/extract_model.hpp"
#include "support/run_tool.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

// Archive names as long as a folder allows: the journal's name beside them must still fit, in
// every mode.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const std::string suffix = ".arcpatch-journal";
constexpr std::size_t longest = 255;

// As the manual gives it: the name and the suffix where they fit in 255 bytes, else the first
// 221 bytes of the name, a dash and the name's XXH3 in 16 hexadecimal digits, then the suffix.
std::string journal_name_of(const std::string& archive) {
  if (archive.size() + suffix.size() <= longest) return archive + suffix;
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016" PRIx64, XXH3_64bits(archive.data(), archive.size()));
  return archive.substr(0, longest - 17 - suffix.size()) + tag + suffix;
}

// A name of `length` bytes, all of them telling: a shortened journal name keeps its start.
std::string archive_name(std::size_t length) {
  std::string name;
  for (std::size_t i = 0; name.size() + 4 < length; ++i) name += static_cast<char>('a' + i % 26);
  return name + ".arc";
}

struct step {
  std::vector<std::string> arguments;  // the archive's name goes last
  std::string out_starts;              // how standard output begins
};

TEST(LongNames, EveryModeWorksAndTheNextRunFindsTheJournal) {
  // Wine resolves no path longer than 260 units to its final form, which every mode asks for to
  // find the journal; the unit tests cover the Windows name.
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine resolves no path this long";
  temp_dir probe;
  if (::pathconf(probe.path().c_str(), _PC_NAME_MAX) < static_cast<long>(longest)) {
    GTEST_SKIP() << "the file system holds no names of 255 bytes";
  }
  const std::map<std::int32_t, bytes> edits{{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};
  const bytes patched = expected_patch(four_small_entries(), edits);
  // 238 bytes leave just room for the suffix; from 239 on the journal's name is shortened.
  for (std::size_t length : {238u, 239u, 249u, 255u}) {
    const std::string name = archive_name(length);
    const std::string journal = journal_name_of(name);
    SCOPED_TRACE(std::to_string(length) + "-byte name");
    temp_dir dir;
    write_file(dir / name, four_small_entries());
    for (const auto& [index, data] : edits) write_file(dir / raw_name(index), data);
    fs::create_directory(dir / "out");

    const step before_the_run[] = {
        {{"-t"}, "index "},
        {{"-t", "--json"}, "{\"schema\":1,"},
        {{"-x", "-C", "out"}, "Extracting out/00000.raw\n"},
        {{"-n"}, "Inserting 00001.raw\n"},
    };
    for (const step& s : before_the_run) {
      SCOPED_TRACE(s.arguments[0]);
      std::vector<std::string> arguments = s.arguments;
      arguments.push_back(name);
      tool_result result = run_tool(dir.path(), arguments);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out.rfind(s.out_starts, 0), 0u) << result.out;
      EXPECT_TRUE(read_file(dir / name) == four_small_entries());
    }
    EXPECT_EQ(directory_contents(dir / "out").size(), 4u);

    tool_result run = run_tool(dir.path(), {name});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(read_file(dir / name) == patched);
    ASSERT_TRUE(fs::is_regular_file(dir / journal)) << "no journal named " << journal;

    tool_result listed = run_tool(dir.path(), {"-t", name});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    tool_result dry_undo = run_tool(dir.path(), {"-n", "--undo", name});
    EXPECT_EQ(dry_undo.exit_status, 0) << dry_undo.err;
    tool_result undo = run_tool(dir.path(), {"--undo", name});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(undo.out.rfind("Undoing the last run: ", 0), 0u) << undo.out;
    EXPECT_TRUE(read_file(dir / name) == four_small_entries())
        << "the undo did not find the journal";

    tool_result unjournaled = run_tool(dir.path(), {"--no-journal", name});
    EXPECT_EQ(unjournaled.exit_status, 0) << unjournaled.err;
    EXPECT_TRUE(read_file(dir / name) == patched);

    file_set left = directory_contents(dir.path());
    std::vector<std::string> names;
    for (const auto& [file, data] : left) names.push_back(file);
    std::vector<std::string> expected{raw_name(1), raw_name(2), name, journal, "out/"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace arcpatch::testing
