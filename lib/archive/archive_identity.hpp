#pragma once

#include <cstdint>

#include "archive/entry_table.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// What tells one archive from another and one state of it from the next, by content: unlike a
// file number it survives a copy, a restore and a file system that numbers files anew at each
// mount (FAT), which is where a journal must still find its archive after a power cut.
struct archive_identity {
  // Of the entry count and the skip block, the bytes that no run ever changes.
  std::uint64_t fingerprint = 0;
  // Of the entry table as it is now.
  std::uint64_t table_digest = 0;

  friend bool operator==(const archive_identity&, const archive_identity&) = default;
};

// Refuses an archive whose header is not sound, as loading its table does.
archive_identity identify_archive(platform::file& archive, std::int64_t archive_length);
// The same for an archive whose table is loaded already.
archive_identity identify_archive(platform::file& archive, const entry_table& table);

}  // namespace arcpatch
