#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch_file/data_digest.hpp"
#include "platform/file.hpp"

namespace arcpatch::manifest {

// An entry's data as the archive holds it: its size and digest, or none when its record points
// outside the data area.
struct entry_data {
  std::int64_t size = 0;
  std::optional<patch_file::data_digest::value> digest;
};

// Told the bytes read so far, between the reads: where a caller counts progress and may stop.
using read_progress = std::function<void(std::int64_t bytes)>;

// The indexes of every entry of the table, in order.
std::vector<std::int32_t> every_entry(const entry_table& table);

// The data of the entries `indexes`, each read once and in the order it
// lies in the archive, so that the reads go through the file from front to back; records that
// point at the same bytes share one read. Indexed like the table; entries not asked for have no
// digest.
std::vector<entry_data> digest_entries(platform::file& archive, std::int64_t archive_length,
                                       const entry_table& table,
                                       const std::vector<std::int32_t>& indexes,
                                       const read_progress& progress);

// The bytes of the entries that digest_entries reads for `indexes`: what its progress counts to.
std::int64_t bytes_to_digest(std::int64_t archive_length, const entry_table& table,
                             const std::vector<std::int32_t>& indexes);

}  // namespace arcpatch::manifest
