#include "patch_file/range_digest.hpp"

#include <algorithm>

namespace arcpatch::patch_file {

data_digest::value digest_of_range(platform::file& file, std::int64_t offset, std::int64_t size,
                                   std::span<std::byte> buffer) {
  data_digest digest;
  for (std::int64_t at = 0; at < size;) {
    std::span<std::byte> piece = buffer.first(static_cast<std::size_t>(
        std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buffer.size()))));
    file.read_exact_at(offset + at, piece);
    digest.add(piece);
    at += static_cast<std::int64_t>(piece.size());
  }
  return digest.result();
}

}  // namespace arcpatch::patch_file
