#include "manifest/entry_digests.hpp"

#include <algorithm>
#include <exception>
#include <numeric>
#include <span>
#include <system_error>
#include <thread>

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

std::vector<std::int32_t> every_entry(const entry_table& table) {
  std::vector<std::int32_t> all(static_cast<std::size_t>(table.entry_count()));
  std::iota(all.begin(), all.end(), 0);
  return all;
}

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

namespace {

// Each worker reads and hashes its own entries with a buffer of its own: the page cache gives
// bytes faster than one core hashes them, so the workers keep up with a plain read of the file.
constexpr unsigned MAX_WORKERS = 4;
// What the workers take on between two reports: the caller hears of progress, and may stop,
// on its own thread.
constexpr std::int64_t BATCH_BYTES = std::int64_t{64} << 20;

patch_file::data_digest::value digest_at(platform::file& archive, const extent& here,
                                         std::vector<std::byte>& buffer) {
  patch_file::data_digest digest;
  for (std::int64_t done = 0; done < here.size;) {
    auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(here.size - done, static_cast<std::int64_t>(buffer.size())));
    std::span<std::byte> into(buffer.data(), piece);
    archive.read_exact_at(here.offset + done, into);
    digest.add(into);
    done += static_cast<std::int64_t>(piece);
  }
  return digest.result();
}

unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1U, MAX_WORKERS); }

// The digests of `extents`, shared out among the workers in turn; the first failure of any of
// them is thrown once all have ended.
void digest_batch(platform::file& archive, std::span<const extent> extents,
                  std::span<patch_file::data_digest::value> into,
                  std::vector<std::vector<std::byte>>& buffers) {
  std::vector<std::exception_ptr> failed(buffers.size());
  auto work = [&](std::size_t worker) {
    try {
      for (std::size_t i = worker; i < extents.size(); i += buffers.size()) {
        into[i] = digest_at(archive, extents[i], buffers[worker]);
      }
    } catch (...) {
      failed[worker] = std::current_exception();
    }
  };
  // Where no thread can be started (a WebAssembly build has none), this thread does the work of
  // those that were not.
  std::vector<std::thread> workers;
  std::size_t started = 1;
  try {
    for (; started < buffers.size(); ++started) workers.emplace_back(work, started);
  } catch (const std::system_error&) {
  }
  for (std::size_t worker = started; worker < buffers.size(); ++worker) work(worker);
  work(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failed) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

std::vector<entry_data> digest_entries(platform::file& archive, std::int64_t archive_length,
                                       const entry_table& table,
                                       const std::vector<std::int32_t>& indexes,
                                       const read_progress& progress) {
  std::vector<entry_data> found(static_cast<std::size_t>(table.entry_count()));
  for (std::int32_t index = 0; index < table.entry_count(); ++index) {
    found[static_cast<std::size_t>(index)].size = table[index].size();
  }
  // Records that point at the same bytes share one read.
  std::vector<std::int32_t> order = in_file_order(archive_length, table, indexes);
  std::vector<extent> extents;
  std::vector<std::size_t> extent_of;
  for (std::int32_t index : order) {
    extent here{table[index].offset(), table[index].size()};
    if (extents.empty() || extents.back() != here) extents.push_back(here);
    extent_of.push_back(extents.size() - 1);
  }
  std::vector<patch_file::data_digest::value> digests(extents.size());
  std::vector<std::vector<std::byte>> buffers(worker_count(), std::vector<std::byte>(READ_BYTES));
  std::int64_t read = 0;
  for (std::size_t first = 0; first < extents.size();) {
    std::size_t end = first;
    std::int64_t batch = 0;
    while (end < extents.size() && (end == first || batch + extents[end].size <= BATCH_BYTES)) {
      batch += extents[end++].size;
    }
    digest_batch(archive, std::span(extents).subspan(first, end - first),
                 std::span(digests).subspan(first, end - first), buffers);
    read += batch;
    if (progress) progress(read);
    first = end;
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    found[static_cast<std::size_t>(order[i])].digest = digests[extent_of[i]];
  }
  return found;
}

}  // namespace arcpatch::manifest
