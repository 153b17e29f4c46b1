#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace arcpatch {

// Reads the `length` bytes from `offset` with `read(at, piece)`, one `buffer` at a time, and
// gives each piece to `use` in order: the one loop behind every digest of a stretch of a file,
// however that stretch is read.
template <typename Read, typename Use>
void read_in_pieces(std::int64_t offset, std::int64_t length, std::span<std::byte> buffer,
                    Read&& read, Use&& use) {
  while (length > 0) {
    auto step = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
    std::span<std::byte> piece = buffer.first(step);
    read(offset, piece);
    use(std::span<const std::byte>(piece));
    offset += static_cast<std::int64_t>(step);
    length -= static_cast<std::int64_t>(step);
  }
}

}  // namespace arcpatch
