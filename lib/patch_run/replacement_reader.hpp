#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "patch_run/replacements.hpp"
#include "patch_run/streamed_reader.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// A replacement file read front to back through the caller's buffer, checked to stay exactly
// as long as it measured when it was opened; or the stream that stands in for its file.
class replacement_reader {
 public:
  // Refuses anything but a regular file below 2 GiB. `stopped` says whether its reads give up
  // for a stop signal, throwing failure::interrupted (see platform::when_stopped).
  explicit replacement_reader(const replacement& source,
                              platform::when_stopped stopped = platform::when_stopped::go_on);

  std::int64_t size() const { return size_; }
  std::int64_t consumed() const { return consumed_; }
  bool all_read() const { return consumed_ == size_; }
  const platform::file_identity& identity() const { return identity_; }

  // The next block of the file: as many bytes as `buffer` holds, or what is left at its end;
  // empty once it has ended. Read again through a buffer of the same size, a file that has not
  // changed comes in the same blocks.
  std::span<const std::byte> next(std::span<std::byte> buffer);
  // Fills `into` with the file's bytes from `offset`, apart from the reading front to back. A
  // stream is read again from its start for an offset before the last one.
  void read_at(std::int64_t offset, std::span<std::byte> into);

 private:
  std::size_t read_some(std::span<std::byte> into);

  std::string name_;
  std::optional<platform::file> file_;  // empty for a stream
  std::shared_ptr<const streamed_data> streamed_;
  std::unique_ptr<replacement_stream> stream_;  // read front to back
  std::optional<streamed_reader> random_;       // read by read_at
  platform::when_stopped stopped_;
  std::int64_t size_ = 0;
  std::int64_t consumed_ = 0;
  bool ended_ = false;
  platform::file_identity identity_;
};

}  // namespace arcpatch
