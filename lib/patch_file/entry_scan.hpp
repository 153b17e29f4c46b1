#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch_file/patch_format.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

class make_observer;

// Another release's old data of an entry, which differs from the archive's and that of every
// earlier release.
struct release_old_source {
  platform::file* archive = nullptr;  // the release's
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// A replacement that differs from its entry, as the scan found it.
struct changed_entry {
  replacement source;
  platform::file_identity identity;  // of the replacement file when it was read
  std::int64_t old_offset = 0;       // of the entry's data in the archive
  entry_record_fields record;
  // For a patch made for several releases, the entry's variants of its old data after the
  // archive's: variant v is variants[v - 1].
  std::vector<release_old_source> variants;
};

// Reads every replacement once, front to back, as a patch run would, and keeps those that
// differ from their entry, with the digests of their new and old data. Refuses what the run
// would refuse: a replacement that is the archive, one of 2 GiB or more, a movie that does not
// fit its entry, appends that would take the archive to 2 GiB, and movies that overlap and
// disagree; and, since a patch names the old data it goes over, an entry whose record points
// outside the data area.
std::vector<changed_entry> scan_replacements(platform::file& archive,
                                             const platform::file_info& archive_info,
                                             const entry_table& table,
                                             const std::vector<replacement>& replacements,
                                             make_observer& observer,
                                             const std::function<void()>& stop_if_requested);

}  // namespace arcpatch::patch_file
