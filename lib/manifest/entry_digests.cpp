#include "manifest/entry_digests.hpp"

#include <algorithm>
#include <numeric>

#include "archive/record_extent.hpp"

namespace arcpatch::manifest {
namespace {

// Large enough that each read costs the system one call for many pages, small enough to stay in
// the processor's cache while it is hashed.
constexpr std::size_t READ_BYTES = std::size_t{1} << 20;

struct extent {
  std::int64_t offset = 0;
  std::int64_t size = 0;
  friend auto operator<=>(const extent&, const extent&) = default;
};

// The sound entries asked for, by where their data lies.
std::vector<std::int32_t> in_file_order(std::int64_t archive_length, const entry_table& table,
                                        const std::vector<std::int32_t>& indexes) {
  std::vector<std::int32_t> order = indexes;
  if (order.empty()) {
    order.resize(static_cast<std::size_t>(table.entry_count()));
    std::iota(order.begin(), order.end(), 0);
  }
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::erase_if(order, [&](std::int32_t index) {
    return problem_of(table[index], table.layout(), archive_length) != record_problem::none;
  });
  auto where = [&](std::int32_t index) {
    return extent{table[index].offset(), table[index].size()};
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return where(a) < where(b); });
  return order;
}

}  // namespace

std::int64_t bytes_to_digest(std::int64_t archive_length, const entry_table& table,
                             const std::vector<std::int32_t>& indexes) {
  std::int64_t total = 0;
  std::optional<extent> last;
  for (std::int32_t index : in_file_order(archive_length, table, indexes)) {
    extent here{table[index].offset(), table[index].size()};
    if (last != here) total += here.size;
    last = here;
  }
  return total;
}

std::vector<entry_data> digest_entries(platform::file& archive, std::int64_t archive_length,
                                       const entry_table& table,
                                       const std::vector<std::int32_t>& indexes,
                                       const read_progress& progress) {
  std::vector<entry_data> found(static_cast<std::size_t>(table.entry_count()));
  for (std::int32_t index = 0; index < table.entry_count(); ++index) {
    found[static_cast<std::size_t>(index)].size = table[index].size();
  }
  std::vector<std::byte> buffer(READ_BYTES);
  std::int64_t read = 0;
  std::optional<extent> last;
  std::optional<patch_file::data_digest::value> last_digest;
  for (std::int32_t index : in_file_order(archive_length, table, indexes)) {
    extent here{table[index].offset(), table[index].size()};
    if (last != here) {
      patch_file::data_digest digest;
      for (std::int64_t done = 0; done < here.size;) {
        auto piece = static_cast<std::size_t>(
            std::min<std::int64_t>(here.size - done, static_cast<std::int64_t>(READ_BYTES)));
        std::span<std::byte> into(buffer.data(), piece);
        archive.read_exact_at(here.offset + done, into);
        digest.add(into);
        done += static_cast<std::int64_t>(piece);
        read += static_cast<std::int64_t>(piece);
        if (progress) progress(read);
      }
      last = here;
      last_digest = digest.result();
    }
    found[static_cast<std::size_t>(index)].digest = last_digest;
  }
  return found;
}

}  // namespace arcpatch::manifest
