#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "patch_file/data_digest.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

// The digest of the `size` bytes of `file` from `offset`, read through `buffer`.
data_digest::value digest_of_range(platform::file& file, std::int64_t offset, std::int64_t size,
                                   std::span<std::byte> buffer);

}  // namespace arcpatch::patch_file
