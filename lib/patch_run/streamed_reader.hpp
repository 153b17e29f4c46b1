#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patch_run/replacements.hpp"

namespace arcpatch {

// Reads streamed data by offset: the stream goes on from where the last read ended, and starts
// again from the first byte for an offset before that.
class streamed_reader {
 public:
  // `name` is for the message of data that ends before its size.
  streamed_reader(std::shared_ptr<const streamed_data> data, std::string name)
      : data_(std::move(data)), name_(std::move(name)) {}

  void read_at(std::int64_t offset, std::span<std::byte> into);

 private:
  std::shared_ptr<const streamed_data> data_;
  std::string name_;
  std::unique_ptr<replacement_stream> stream_;
  std::int64_t at_ = 0;  // how far `stream_` has got
};

}  // namespace arcpatch
