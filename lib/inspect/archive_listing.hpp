#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_file.hpp"
#include "archive/record_extent.hpp"

namespace arcpatch {

struct listed_entry {
  std::int32_t index = 0;
  std::int32_t offset = 0;
  std::int32_t size = 0;
  std::uint32_t opaque = 0;
  record_problem problem = record_problem::none;
};

// What an archive's header and table say, as a listing shows it.
struct archive_listing {
  std::string archive;  // as messages name it
  std::int64_t length = 0;
  std::int32_t entry_count = 0;
  std::vector<listed_entry> entries;  // in index order
  // Bytes of the data area that no sound record's data covers: old data left by earlier runs,
  // the zero fill, and whatever else lies there unused.
  std::int64_t unreferenced = 0;
};

// Reads the header and the entry table, nothing more: as quick on a 2 GiB archive as on a small
// one. Refuses a bad header as a patch run does, and what `guard` refuses.
archive_listing list_archive(const std::filesystem::path& archive, output_guard& guard);

// The same for an archive opened already for reading.
archive_listing list_open_archive(archive_file& opened);

// The same for a table already read.
archive_listing listing_of(const std::string& archive, std::int64_t length,
                           const entry_table& table);

}  // namespace arcpatch
