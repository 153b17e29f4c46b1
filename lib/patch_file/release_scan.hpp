#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_file.hpp"
#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "patch_file/entry_scan.hpp"
#include "patch_file/patch_format.hpp"

namespace arcpatch::patch_file {

// Another release of the archive that a patch is made for as well.
struct release_source {
  std::string name;  // printable UTF-8, 1 to MAX_RELEASE_NAME_BYTES bytes
  std::filesystem::path path;
};

// A release opened for reading under the shared lock, as the archive is.
struct opened_release {
  std::string name;
  archive_file archive;
  entry_table table;
};

// Opens each release. Refuses one whose entry count or skip block is not the archive's (the
// entries could not be matched one to one), names that are not printable or taken twice, and a
// release with an unfinished run.
std::vector<opened_release> open_releases(const std::vector<release_source>& sources,
                                          const entry_table& table,
                                          const archive_identity& identity,
                                          const std::string& archive_name, output_guard& guard);

// The release block's releases, the archive's first, with each release's old data of every
// changed entry; records in `changed` the variants of old data that the patch codes against.
// Refuses what a patch run on that release would refuse: a record outside its data area, a
// movie that does not fit its slot.
std::vector<release_fields> record_releases(platform::file& archive, const entry_table& table,
                                            std::string archive_name,
                                            std::vector<opened_release>& releases,
                                            std::vector<changed_entry>& changed,
                                            const std::function<void()>& stop_if_requested);

}  // namespace arcpatch::patch_file
