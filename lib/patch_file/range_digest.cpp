#include "patch_file/range_digest.hpp"

#include "common/read_in_pieces.hpp"

namespace arcpatch::patch_file {

data_digest::value digest_of_range(platform::file& file, std::int64_t offset, std::int64_t size,
                                   std::span<std::byte> buffer) {
  data_digest digest;
  read_in_pieces(
      offset, size, buffer,
      [&](std::int64_t at, std::span<std::byte> piece) { file.read_exact_at(at, piece); },
      [&](std::span<const std::byte> piece) { digest.add(piece); });
  return digest.result();
}

}  // namespace arcpatch::patch_file
