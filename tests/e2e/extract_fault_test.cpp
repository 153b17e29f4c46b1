#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "e2e/fault_injection.hpp"
#include "e2e/run_tool.hpp"
#include "support/archive_model.hpp"
#include "support/extract_model.hpp"

namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

// Four entries, one of them several copy buffers long and one of size 0.
bytes four_entries() {
  return make_archive({{300, 68, 1}, {(2 << 20) + 9, 400, 2}, {0, 400, 3}, {5, 80, 4}},
                      400 + (2 << 20) + 9);
}

// A full disk at each write and flush of the extraction in turn: the folder is left as it was,
// without the files written before the failure and without a temporary file.
TEST(ExtractFaults, FullDiskAtEachCallLeavesTheFolderAsItWas) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "replacing" : "new files");
    temp_dir dir;
    write_file(dir / "game.arc", four_entries());
    fs::create_directory(dir / "out");
    if (force) write_file(dir / "out" / "00001.raw", pattern(3, 1));
    file_set before = directory_contents(dir / "out");
    std::vector<std::string> arguments = {"-x", "-C", "out", "game.arc"};
    if (force) arguments.push_back("--force");

    tool_result counting =
        run_tool(dir.path(), arguments, fault_options(dir / "out", dir / "count.log"));
    ASSERT_EQ(counting.exit_status, 0) << counting.err;
    fault_log counted = read_fault_log(dir / "count.log");
    long writes = 0;
    for (const archive_call& call : counted.calls) writes += call.writes() ? 1 : 0;
    ASSERT_GE(writes, 4) << "the fault injector did not see the extraction's writes";
    ASSERT_EQ(counted.calls.back().name, "fsync") << "the folder is not flushed last";
    // Replacing files flushes them before any is moved to its name, then the folder again.
    long first_flush_end = static_cast<long>(counted.calls.size());
    if (force) {
      auto flush = std::find_if(counted.calls.begin(), counted.calls.end(),
                                [](const archive_call& call) { return call.name == "fsync"; });
      ASSERT_NE(flush + 1, counted.calls.end()) << "files are replaced before they are flushed";
      first_flush_end = flush->number;
    }

    for (long n = 1; n <= static_cast<long>(counted.calls.size()); ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + ", " +
                   counted.calls[static_cast<std::size_t>(n - 1)].name);
      for (const auto& entry : fs::directory_iterator(dir / "out")) fs::remove(entry.path());
      for (const auto& [name, data] : before) write_file(dir / "out" / name, data);
      fs::remove(dir / "fault.log");
      tool_result result = run_tool(dir.path(), arguments,
                                    fault_options(dir / "out", dir / "fault.log", n, "enospc"));
      EXPECT_EQ(read_fault_log(dir / "fault.log").failed, std::vector<long>{n});
      EXPECT_EQ(result.err.rfind("arcpatch: out", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(std::strerror(ENOSPC)), std::string::npos) << result.err;
      if (n > first_flush_end) {
        // The last flush, once the replaced file is replaced: it cannot be brought back.
        EXPECT_EQ(result.exit_status, 3) << result.err;
        EXPECT_NE(result.err.find("; 1 existing file was already replaced"), std::string::npos);
        file_set replaced = before;
        replaced["00001.raw"] = expected_extraction(four_entries(), {1}).at("00001.raw");
        EXPECT_TRUE(directory_contents(dir / "out") == replaced);
      } else {
        EXPECT_EQ(result.exit_status, 1) << result.err;
        EXPECT_TRUE(directory_contents(dir / "out") == before) << "the folder changed";
      }
      EXPECT_TRUE(read_file(dir / "game.arc") == four_entries());
    }
  }
}

struct pipe_ends {
  int read = -1;
  int write = -1;

  pipe_ends() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read = ends[0];
    write = ends[1];
  }
  ~pipe_ends() {
    close_end(read);
    close_end(write);
  }
  static void close_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

TEST(ExtractFaults, APatchRunIsRefusedWhileAnExtractionReadsTheArchive) {
  temp_dir dir;
  write_file(dir / "game.arc", four_entries());
  fs::create_directory(dir / "out");
  write_file(dir / "00000.raw", pattern(10, 1));

  // The extraction is held up just before its first write into the folder, with the archive
  // open and locked, until the test lets it go on.
  pipe_ends ready;
  pipe_ends go;
  tool_options held = fault_options(dir / "out", dir / "held.log", 1, "pause");
  held.environment.push_back("ARCPATCH_FAULT_READY_FD=" + std::to_string(ready.write));
  held.environment.push_back("ARCPATCH_FAULT_GO_FD=" + std::to_string(go.read));
  held.inherited_fds = {ready.write, go.read};
  tool_process extraction(dir.path(), {"-x", "-C", "out", "game.arc"}, held);
  pipe_ends::close_end(ready.write);
  pipe_ends::close_end(go.read);
  char signal = 0;
  ASSERT_EQ(::read(ready.read, &signal, 1), 1) << "the extraction never reached its first write";

  tool_result patch = run_tool(dir.path(), {"game.arc"});
  tool_result listing = run_tool(dir.path(), {"-t", "game.arc"});
  pipe_ends::close_end(go.write);
  tool_result extracted = extraction.wait();

  EXPECT_EQ(patch.exit_status, 1);
  EXPECT_EQ(patch.err, "arcpatch: game.arc: in use by another run of arcpatch\n");
  EXPECT_EQ(listing.exit_status, 0) << "a second reader was kept out: " << listing.err;
  EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
  EXPECT_TRUE(read_file(dir / "game.arc") == four_entries());
  EXPECT_TRUE(directory_contents(dir / "out") == expected_extraction(four_entries()));
}

}  // namespace
}  // namespace arcpatch::testing
