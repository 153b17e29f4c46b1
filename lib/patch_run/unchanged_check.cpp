#include "patch_run/unchanged_check.hpp"

#include <cstring>

namespace arcpatch {

unchanged_check::unchanged_check(platform::file& archive, const entry_table& loaded,
                                 std::int64_t original_length,
                                 const std::vector<replacement>& replacements,
                                 std::size_t buffer_bytes, const stop_check& stop)
    : archive_(archive),
      loaded_(loaded),
      stop_(stop),
      buffer_(buffer_bytes),
      rule_(loaded, original_length, replaced_entries(replacements)) {}

bool unchanged_check::may_be_unchanged(std::int32_t index, std::int64_t size) const {
  return rule_.may_be_unchanged(index, size);
}

bool unchanged_check::same_as_entry(std::int32_t index, std::int64_t at,
                                    std::span<const std::byte> chunk) {
  std::span<std::byte> old = buffer_.bytes().first(chunk.size());
  archive_.read_exact_at(loaded_[index].offset() + at, old);
  return std::memcmp(old.data(), chunk.data(), chunk.size()) == 0;
}

}  // namespace arcpatch
