#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "patch_file/data_digest.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

// The archive as a patch run will leave it, where the run writes in place: its bytes as they are
// now, with the bytes that the run writes into movie slots laid over them. An apply or a revert
// judges each entry of its patch by what it will hold after the run, so that what one entry
// writes counts for the others: an entry whose data lies in a movie's slot holds, afterwards,
// what the movie puts there.
class archive_after_run {
 public:
  // The archive must outlive the view.
  explicit archive_after_run(platform::file& archive) : archive_(archive) {}

  // Fills `into` with the bytes of a write's data from `at`, counted from its start.
  using source_reader = std::function<void(std::int64_t at, std::span<std::byte> into)>;

  // The run writes `size` bytes that `source` reads, at `offset`. A later write goes over an
  // earlier one where they meet, as the run writes them in this order.
  void add_write(std::int64_t offset, std::int64_t size, source_reader source);
  // The same for the bytes of the file `source` from its start. The file is opened for each read
  // that needs it: a patch may have more movies than a process may hold files open.
  void add_write(std::int64_t offset, std::int64_t size, std::filesystem::path source);

  // Whether a write goes over any of the `size` bytes from `offset`.
  bool writes_into(std::int64_t offset, std::int64_t size) const;

  // Fills `into` with the bytes from `offset` as the run leaves them.
  void read(std::int64_t offset, std::span<std::byte> into) const;

  // The digest of the `size` bytes from `offset` as the run leaves them, read through `buffer`.
  data_digest::value digest(std::int64_t offset, std::int64_t size,
                            std::span<std::byte> buffer) const;

 private:
  struct write {
    std::int64_t offset;
    std::int64_t size;
    source_reader source;
  };

  platform::file& archive_;
  std::vector<write> writes_;
};

}  // namespace arcpatch::patch_file
