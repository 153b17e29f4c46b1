#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace arcpatch::testing {

using bytes = std::vector<std::byte>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);
// The file's bytes as text; empty when there is no such file, as for the output of a process
// that never got to open it.
std::string slurp(const std::filesystem::path& path);
// Writes `content` over the bytes of the file from `offset`, keeping the rest and the length.
void overwrite_file(const std::filesystem::path& path, std::size_t offset, const bytes& content);

// Waits until a file written now gets a later time than `path` has, so that a change to `path`
// made after it shows in its change time, whatever the file system's clock granularity.
void wait_for_a_later_file_time(const std::filesystem::path& path);

bytes text_bytes(const std::string& text);
bytes byte_values(std::initializer_list<int> values);
// `count` bytes of a pattern without the movie marker in it, different for each `seed`.
bytes pattern(std::size_t count, unsigned seed);
// Pattern bytes with the movie marker written at `marker_at`.
bytes movie(std::size_t count, unsigned seed, std::size_t marker_at = 0);

}  // namespace arcpatch::testing
