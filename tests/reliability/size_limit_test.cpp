/*
 * Runs the tool against two ceilings on the archive's length: a file size limit set on the
 * process, and the 2 GiB that 32-bit entry offsets can reach. The first test takes its limits from
 * the writes logged in an unrestricted run, then expects either a complete patch or the original
 * bytes. The second lays out sparse archives just around 2 GiB, and compares only windows at their
 * start and around their old end, plus the file's length.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <stdexcept>

#include "reliability/fault_injection.hpp"
#include "reliability/patch_scenario.hpp"
#include "support/run_tool.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Limits that stop the run inside each write that lengthens the archive: at its first byte, in
// its middle and at its last byte, from the original length up, and just below the final length.
std::set<std::int64_t> limits_inside_the_appends(const fault_log& counted, std::int64_t original,
                                                 std::int64_t final_length) {
  // final_length - 1 is the largest limit that still has to refuse the run.
  std::set<std::int64_t> limits{original, original + 1, final_length - 1};
  for (const archive_call& call : counted.calls) {
    if (!call.writes() || call.offset + call.length <= original) {
      // A write that ends within the original length, such as the table's, needs no room, so no
      // limit is taken from it.
      continue;
    }
    // For 300 bytes at offset p these are p, p + 150 and p + 299; for a single byte all three
    // coincide and the set keeps one.
    limits.insert({call.offset, call.offset + call.length / 2, call.offset + call.length - 1});
  }
  // One byte short of the furthest write. The caller has checked that this write ends past the
  // final length, so this limit is at least the final length and the run must succeed under it.
  limits.insert(counted.furthest_write() - 1);
  return limits;
}

// A limit below the final length refuses the run. The movie's data is first written at the end on
// the guess that it is plain data, further than the archive will reach; a limit inside that write
// must not refuse the run, since a movie needs no room at the end.
TEST(SizeLimits, FileSizeLimitInsideTheAppendsLeavesTheArchiveAsItWas) {
  patch_scenario s = appends_and_a_movie();
  temp_dir dir;
  fault_log counted = count_archive_calls(s, dir.path());
  auto original = static_cast<std::int64_t>(s.archive.size());
  auto needed = static_cast<std::int64_t>(s.expected().size());
  ASSERT_GT(counted.furthest_write(), needed) << "no write went past the final length";
  std::set<std::int64_t> limits = limits_inside_the_appends(counted, original, needed);
  int applied = 0;
  for (std::int64_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    // Only the archive is put back; the replacement files are still there from the counting run.
    write_file(dir / "game.arc", s.archive);
    tool_options options;
    options.file_size_limit = static_cast<std::uint64_t>(limit);
    tool_result result = run_tool(dir.path(), {"game.arc"}, options);
    if (limit >= needed) {
      ++applied;
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out, s.expected_out());
      EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    // A refused run stops partway through its report, so what it printed has to be a prefix of the
    // full one.
    EXPECT_EQ(result.out, s.expected_out().substr(0, result.out.size()));
    EXPECT_EQ(result.err.rfind("arcpatch: game.arc: cannot write ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_TRUE(read_file(dir / "game.arc") == s.archive);
  }

  EXPECT_GT(applied, 0) << "no limit fell inside the write made on the guess";

  // The final length is all the room a run needs.
  write_file(dir / "game.arc", s.archive);
  // This limit is tried separately because the set is only sure to hold the values on either side
  // of it, not the final length itself.
  tool_options enough;
  enough.file_size_limit = static_cast<std::uint64_t>(needed);
  EXPECT_EQ(run_tool(dir.path(), {"game.arc"}, enough).exit_status, 0);
  EXPECT_TRUE(read_file(dir / "game.arc") == s.expected());
  std::printf(
      "file size limits tried: %zu from %lld to %lld bytes: %zu exit 1 and unchanged, %d inside "
      "the movie's guessed append applied\n",
      limits.size(), static_cast<long long>(*limits.begin()),
      static_cast<long long>(*limits.rbegin()), limits.size() - static_cast<std::size_t>(applied),
      applied);
}

// The first position that a signed 32-bit offset cannot hold.
constexpr std::int64_t TWO_GIB = std::int64_t{1} << 31;
constexpr std::size_t WINDOW = 4096;

bytes read_range(const fs::path& path, std::int64_t offset, std::size_t length) {
  bytes result(length);
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = ::pread(fd, result.data(), length, offset);
  ::close(fd);
  // A failed open ends here too, since pread on descriptor -1 returns -1.
  if (got != static_cast<ssize_t>(length)) throw std::runtime_error("short read of the window");
  return result;
}

// An archive `length` bytes long of which only the header and table and the last WINDOW bytes
// are written; the rest is a hole.
void write_sparse(const fs::path& path, const bytes& head, const bytes& tail, std::int64_t length) {
  // The head goes first because write_file sets the whole content; the second open does not
  // truncate, so the head survives while ftruncate extends the file with zeros.
  write_file(path, head);
  int fd = ::open(path.c_str(), O_WRONLY);
  bool written =
      ::ftruncate(fd, length) == 0 &&
      ::pwrite(fd, tail.data(), tail.size(), length - static_cast<std::int64_t>(tail.size())) ==
          static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot lay out the sparse archive");
}

// Both the laid-out table and the expected one start from these records, so a check changes only
// the record it expects to move.
std::vector<record_spec> two_records() { return {{8, 100, 0xA0}, {8, 108, 0xA1}}; }

struct boundary_case {
  const char* what;
  std::int64_t length;             // of the archive
  std::vector<std::size_t> sizes;  // of the replacements for entries 0, 1, ...
  std::string err;                 // empty: the run must apply them
};

// Handles a single replacement, for entry 0. The data starts at the next multiple of 256 and the
// file is filled up to another: 2147479569 rounds up to 2147479808, and 3584 bytes more end at
// 2147483392, already a multiple, so that is the new length.
void check_applied(const boundary_case& c, const fs::path& archive, const bytes& tail) {
  std::int64_t data_offset = (c.length + 255) / 256 * 256;
  auto data_end = data_offset + static_cast<std::int64_t>(c.sizes.at(0));
  std::int64_t new_end = (data_end + 255) / 256 * 256;
  ASSERT_EQ(fs::file_size(archive), static_cast<std::uintmax_t>(new_end));
  std::vector<record_spec> records = two_records();
  records[0] = {static_cast<std::int32_t>(c.sizes[0]), static_cast<std::int32_t>(data_offset),
                0xA0};
  EXPECT_TRUE(read_range(archive, 0, WINDOW) == make_archive(records, WINDOW));
  bytes expected = tail;
  // resize adds zero bytes, which is what the gap before the data must hold: 2147479808 -
  // 2147479569 = 239 of them after the old tail.
  expected.resize(static_cast<std::size_t>(data_offset - c.length) + WINDOW);
  bytes data = pattern(c.sizes[0], 0);
  expected.insert(expected.end(), data.begin(), data.end());
  expected.resize(static_cast<std::size_t>(new_end - c.length) + WINDOW);
  EXPECT_TRUE(read_range(archive, c.length - static_cast<std::int64_t>(WINDOW), expected.size()) ==
              expected);
}

TEST(SizeLimits, AppendsStayBelowTwoGibibytes) {
  const std::int64_t unaligned = TWO_GIB - 4096 + 17;  // data starts at 2^31 - 3840
  // The rounded end decides, not the data's own. 3585 bytes from 2147479808 end at 2147483393,
  // which rounds up to 2^31 and is refused. In the third case 3000 bytes round up to 2147482880,
  // and 600 more end at 2147483480, which again rounds up to 2^31.
  const boundary_case cases[] = {
      {"an append that ends on the last block below 2 GiB", unaligned, {3584}},
      {"one byte more would fill up to 2 GiB",
       unaligned,
       {3585},
       "arcpatch: 00000.raw: appending its 3585 bytes to the archive\'s 2147479569 bytes would "
       "reach "
       "2147483648, past the 32-bit entry offsets\n"},
      {"a second append past the limit undoes the first",
       unaligned,
       {3000, 600},
       "arcpatch: 00001.raw: appending its 600 bytes to the archive\'s 2147482880 bytes would "
       "reach "
       "2147483648, past the 32-bit entry offsets\n"},
      {"an empty replacement whose zero fill would reach 2 GiB",
       TWO_GIB - 255,
       {0},
       "arcpatch: 00000.raw: appending its 0 bytes to the archive\'s 2147483393 bytes would reach "
       "2147483648, past the 32-bit entry offsets\n"},
      {"an archive already past 2 GiB",
       TWO_GIB + 100,
       {1},
       "arcpatch: 00000.raw: appending its 1 bytes to the archive\'s 2147483748 bytes would reach "
       "2147483648, past the 32-bit entry offsets\n"},
  };
  bytes head = make_archive(two_records(), WINDOW);
  bytes tail = pattern(WINDOW, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, or the 00001.raw of the two-append case would be inserted in
    // the cases after it.
    temp_dir dir;
    write_sparse(dir / "game.arc", head, tail, c.length);
    std::string out;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string name = raw_name(static_cast<std::int32_t>(i));
      write_file(dir / name, pattern(c.sizes[i], static_cast<unsigned>(i)));
      // The line is expected for a refused replacement as well, since the tool names each one
      // before it turns it down.
      out += "Inserting " + name + "\n";
    }
    tool_result result = run_tool(dir.path(), {"game.arc"});
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(result.exit_status, 0);
      check_applied(c, dir / "game.arc", tail);
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    // The length shows that an append made before the refusal was taken back, as with the 3000
    // bytes of the third case. The two windows cover all that was written at layout; between them
    // lies only the hole.
    EXPECT_EQ(fs::file_size(dir / "game.arc"), static_cast<std::uintmax_t>(c.length));
    EXPECT_TRUE(read_range(dir / "game.arc", 0, WINDOW) == head);
    EXPECT_TRUE(
        read_range(dir / "game.arc", c.length - static_cast<std::int64_t>(WINDOW), WINDOW) == tail);
  }
}

}  // namespace
}  // namespace arcpatch::testing
