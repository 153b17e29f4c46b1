#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "extract/extract_observer.hpp"

namespace arcpatch {

struct extract_settings {
  std::filesystem::path archive;
  std::filesystem::path directory;    // empty: the working directory
  std::vector<std::int32_t> indexes;  // empty: every entry
  bool dry_run = false;               // every check, but nothing written
  bool force = false;                 // replace files that exist under the names written
  // Asked between every two pieces of data written: the number of a signal that asks the
  // extraction to stop, or 0 to go on. Never asked once the files are being made final.
  std::function<int()> stop_requested;
};

// Writes each requested entry's data into the directory as the replacement file a patch run
// would take for it (00042.raw for entry 42), or none. Refuses an index past the entry count
// (a bad request), a record whose data does not lie inside the data area, a file that exists
// unless `force`, and always a file that is the archive or its journal under any name. On
// failure it throws arcpatch::failure after taking away every file it wrote and giving every
// file it replaced its name back: the directory is then as it was, unless the failure's state
// says that it may differ. A real run first removes what extractions killed in the directory
// left there.
void extract_entries(const extract_settings& settings, extract_observer& observer);

}  // namespace arcpatch
