#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "patch_file/archive_after_run.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

platform::file opened(const std::filesystem::path& path) {
  return platform::file::open(path, platform::open_mode::read);
}

// Random writes over a small archive, some over each other, read back at random ranges against
// the bytes written one after the other into a copy.
TEST(ArchiveAfterRun, ReadsTheArchiveWithEachWriteOverItInItsOrder) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    temp_dir dir;
    bytes expected = pattern(256, static_cast<unsigned>(round));
    write_file(dir / "game.arc", expected);
    platform::file archive = opened(dir / "game.arc");
    patch_file::archive_after_run after(archive);
    std::size_t writes = random() % 4;
    for (std::size_t w = 0; w < writes; ++w) {
      std::size_t offset = random() % 200;
      std::size_t size = random() % 56;
      // The source holds more than is written: only `size` bytes from its start count.
      bytes source = pattern(size + 8, static_cast<unsigned>(1000 + round * 4 + w));
      std::string name = "write" + std::to_string(w);
      write_file(dir / name, source);
      after.add_write(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(size),
                      dir / name);
      std::copy_n(source.begin(), size, expected.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    for (int read = 0; read < 10; ++read) {
      std::size_t offset = random() % 256;
      std::size_t size = random() % (257 - offset);
      bytes got(size);
      after.read(static_cast<std::int64_t>(offset), got);
      bytes want(expected.begin() + static_cast<std::ptrdiff_t>(offset),
                 expected.begin() + static_cast<std::ptrdiff_t>(offset + size));
      ASSERT_TRUE(got == want) << "at " << offset << ", " << size << " bytes";
      bool changed = !std::equal(
          want.begin(), want.end(),
          pattern(256, static_cast<unsigned>(round)).begin() + static_cast<std::ptrdiff_t>(offset));
      if (changed) {
        ASSERT_TRUE(
            after.writes_into(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(size)));
      }
    }
  }
}

}  // namespace
}  // namespace arcpatch
