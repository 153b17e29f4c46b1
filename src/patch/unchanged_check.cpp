#include "patch/unchanged_check.hpp"

#include <cstring>

#include "archive/record_extent.hpp"
#include "patch/shared_data.hpp"

namespace arcpatch {

unchanged_check::unchanged_check(platform::file& archive, const entry_table& loaded,
                                 std::int64_t original_length,
                                 const std::vector<replacement>& replacements,
                                 std::size_t buffer_bytes, const stop_check& stop)
    : archive_(archive),
      loaded_(loaded),
      original_length_(original_length),
      stop_(stop),
      buffer_(buffer_bytes),
      shares_data_(entries_sharing_data(loaded, original_length, replacements)) {}

// Only a replacement as long as its entry's data can hold it, and only where that data lies
// inside the data area: a record outside it points at nothing a replacement could equal, or
// into the table, which the run rewrites. Data that another replaced entry's record covers as
// well could change after the comparison, when that one turns out to be a movie rewritten over
// it, and so is placed as usual.
bool unchanged_check::may_be_unchanged(std::int32_t index, std::int64_t size) const {
  const entry_record& record = loaded_[index];
  return size == record.size() && !shares_data_[static_cast<std::size_t>(index)] &&
         problem_of(record, loaded_.layout(), original_length_) == record_problem::none;
}

bool unchanged_check::same_as_entry(std::int32_t index, std::int64_t at,
                                    std::span<const std::byte> chunk) {
  std::span<std::byte> old = buffer_.bytes().first(chunk.size());
  archive_.read_exact_at(loaded_[index].offset() + at, old);
  return std::memcmp(old.data(), chunk.data(), chunk.size()) == 0;
}

}  // namespace arcpatch
