/*
 * Gives the tests a scratch directory, whole-file reading and writing, and reproducible test
 * bytes. Failures are mostly thrown as std::runtime_error, so a broken fixture stops the test
 * instead of looking like a wrong result; slurp and the directory's cleanup stay quiet instead.
 * The byte makers build on each other: movie lays a marker over the output of pattern, which
 * cannot contain it.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace arcpatch::testing {

// create_directory makes a new directory or reports that the name is taken, like mkdtemp, which
// the Windows C library lacks.
temp_dir::temp_dir() {
  std::random_device random;
  // Only a name already taken leads to another attempt; other errors leave create_directory as
  // exceptions.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("arcpatch-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // A test may have taken permissions away from the directory, and its entries can only be removed
  // while the owner may write to it. Both calls report through an error_code because a destructor
  // must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bytes read_file(const std::filesystem::path& path) {
  // One read: the reliability tests compare archives of tens of MiB, also in Debug builds.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  bytes result(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(result.data()), static_cast<std::streamsize>(result.size()));
  // A file that shrinks between the size query and the read gives fewer bytes, which is reported
  // instead of returning a tail of zeros.
  if (in.gcount() != static_cast<std::streamsize>(result.size())) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return result;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // With a missing or empty file nothing is inserted, which sets failbit on text only; str() still
  // returns an empty string.
  text << in.rdbuf();
  return text.str();
}

void overwrite_file(const std::filesystem::path& path, std::size_t offset, const bytes& content) {
  // Opening with both in and out keeps the content and does not create a missing file. A failed
  // open or seek leaves the stream in a failed state, so the one check after the write covers all
  // three steps.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot overwrite " + path.string());
}

void wait_for_a_later_file_time(const std::filesystem::path& path) {
  auto stamp = std::filesystem::last_write_time(path);
  std::filesystem::path probe = path.parent_path() / "clock.probe";
  for (int attempt = 0; attempt < 5000; ++attempt) {
    // The probe lies beside the file so that the same file system stamps both. It is written anew
    // on each attempt, up to 5000 times with a 1 ms pause between them.
    write_file(probe, {});
    bool later = std::filesystem::last_write_time(probe) > stamp;
    std::filesystem::remove(probe);
    if (later) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("the file system's clock does not move on");
}

bytes text_bytes(const std::string& text) {
  bytes result;
  for (char c : text) result.push_back(static_cast<std::byte>(c));
  return result;
}

bytes byte_values(std::initializer_list<int> values) {
  bytes result;
  for (int v : values) result.push_back(static_cast<std::byte>(v));
  return result;
}

bytes pattern(std::size_t count, unsigned seed) {
  // Values 0x01..0x3F never include 'E' (0x45), so no marker can appear.
  bytes result(count);
  // The multiplier is odd and the arithmetic wraps at 32 bits, so different seeds start from
  // different states.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : result) {
    state = state * 1103515245u + 12345u;
    // The upper half of the state is used because the low bits of such a generator repeat after
    // short periods. For seed 0 the first state is 1103527590; shifted it is 16838, the remainder
    // by 63 is 17, and the byte becomes 18.
    b = static_cast<std::byte>(1 + (state >> 16) % 0x3F);
  }
  return result;
}

bytes movie(std::size_t count, unsigned seed, std::size_t marker_at) {
  bytes data = pattern(count, seed);
  bytes marker = byte_values({0x45, 0x4E, 0x49, 0x43});
  // The caller must keep marker_at + 4 within count, since the copy itself checks no bounds.
  std::copy(marker.begin(), marker.end(), data.begin() + static_cast<std::ptrdiff_t>(marker_at));
  return data;
}

}  // namespace arcpatch::testing
