#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace arcpatch {

// Replacement data that comes from a stream in place of a file, as a dry run gives it without
// writing a file.
class replacement_stream {
 public:
  virtual ~replacement_stream() = default;
  // Fills as much of `into` as the data has left, all of it before the end; 0 only at the end.
  virtual std::size_t read(std::span<std::byte> into) = 0;
};

struct streamed_data {
  std::int64_t size = 0;
  // The data again from its first byte, each time it is called.
  std::function<std::unique_ptr<replacement_stream>()> open;
};

struct replacement {
  std::int32_t index = 0;
  std::string name;  // as the user sees it: the file name, under its directory if one was given
  std::filesystem::path path;
  std::shared_ptr<const streamed_data> streamed;  // empty: the data is the file at `path`
};

// The replacement files in `directory` (the working directory when empty) for the entries below
// `entry_count`, in index order. The directory is listed once, so a large table costs no open
// attempt per entry. With `source`, messages name each one as "SOURCE:00042.raw" in place of
// its path: for a folder that the user never named.
std::vector<replacement> find_replacements(const std::filesystem::path& directory,
                                           std::int32_t entry_count,
                                           const std::string& source = "");

}  // namespace arcpatch
