#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/entry_table.hpp"
#include "common/copy_buffer.hpp"
#include "patch_run/replacements.hpp"
#include "patch_run/shared_data.hpp"
#include "patch_run/stop_check.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// With skip_unchanged: which replacements may hold their entry's data already, and their
// comparison with that data, which is read through a second buffer of its own.
class unchanged_check {
 public:
  // The archive, its table as loaded and the stop check must outlive it. The buffer holds
  // `buffer_bytes`, no fewer than any chunk that is compared.
  unchanged_check(platform::file& archive, const entry_table& loaded, std::int64_t original_length,
                  const std::vector<replacement>& replacements, std::size_t buffer_bytes,
                  const stop_check& stop);

  // As unchanged_rule says.
  bool may_be_unchanged(std::int32_t index, std::int64_t size) const;

  // The entry's data at `at`, as much as the chunk holds, read through the second buffer.
  bool same_as_entry(std::int32_t index, std::int64_t at, std::span<const std::byte> chunk);

  // A replacement that differs from its entry only from `length` on held the entry's data up to
  // there, and none of it was written while it was compared: that part is copied to the end from
  // the entry itself, each piece through `write(at, piece)`.
  template <typename piece_writer>
  void copy_matched(std::int32_t index, std::int64_t length, piece_writer write) {
    std::span<std::byte> buffer = buffer_.bytes();
    for (std::int64_t at = 0; at < length;) {
      stop_.if_requested();
      std::span<std::byte> piece = buffer.first(static_cast<std::size_t>(
          std::min(length - at, static_cast<std::int64_t>(buffer.size()))));
      archive_.read_exact_at(loaded_[index].offset() + at, piece);
      write(at, std::span<const std::byte>(piece));
      at += static_cast<std::int64_t>(piece.size());
    }
  }

 private:
  platform::file& archive_;
  const entry_table& loaded_;
  const stop_check& stop_;
  copy_buffer buffer_;
  unchanged_rule rule_;
};

}  // namespace arcpatch
