/*
 * Turns an archive's entry table into a listing: each record with the verdict on it, and the count
 * of data area bytes that no sound record covers. A path is opened, the open archive has to pass
 * the check for an unfinished run before its table is loaded, and listing_of then works from the
 * table and the length alone, without touching a file.
 */
#include "inspect/archive_listing.hpp"

#include <algorithm>
#include <utility>

#include "archive/archive_file.hpp"
#include "archive/entry_table.hpp"
#include "journal/journal_guard.hpp"

namespace arcpatch {
namespace {

// The data area's length less what the sound records cover, overlaps counted once.
std::int64_t unreferenced_bytes(const std::vector<listed_entry>& entries, std::int64_t start,
                                std::int64_t length) {
  std::vector<std::pair<std::int64_t, std::int64_t>> covered;
  for (const listed_entry& entry : entries) {
    if (entry.problem == record_problem::none && entry.size > 0) {
      // The sum is taken in 64 bits, as two large 32-bit values could overflow before the
      // verdict's bounds are of use.
      covered.emplace_back(entry.offset, std::int64_t{entry.offset} + entry.size);
    }
  }
  std::sort(covered.begin(), covered.end());
  std::int64_t used = 0;
  std::int64_t reached = start;
  for (auto [from, to] : covered) {
    // Clipping to what is already reached counts an overlap once: with start 100, records 100..200
    // and 150..260 add 100 and then 200..260, so 160 in all.
    from = std::max(from, reached);
    if (to > from) {
      used += to - from;
      reached = to;
    }
  }
  return length - start - used;
}

}  // namespace

archive_listing listing_of(const std::string& archive, std::int64_t length,
                           const entry_table& table) {
  archive_listing listing{archive, length, table.entry_count(), {}, 0};
  listing.entries.reserve(static_cast<std::size_t>(table.entry_count()));
  for (std::int32_t index = 0; index < table.entry_count(); ++index) {
    const entry_record& record = table[index];
    listing.entries.push_back({index, record.offset(), record.size(), record.opaque(),
                               problem_of(record, table.layout(), length)});
  }
  listing.unreferenced =
      unreferenced_bytes(listing.entries, table.layout().data_area_start(), length);
  return listing;
}

archive_listing list_archive(const std::filesystem::path& archive, output_guard& guard) {
  archive_file opened = open_archive(archive, archive_access::read, guard);
  return list_open_archive(opened);
}

archive_listing list_open_archive(archive_file& opened) {
  refuse_while_unfinished(opened);
  entry_table table = load_entry_table(opened.file, opened.info.size);
  return listing_of(opened.file.name(), opened.info.size, table);
}

}  // namespace arcpatch
