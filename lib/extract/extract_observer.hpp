#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_file.hpp"

namespace arcpatch {

// One entry's data as it is written out.
struct entry_extraction {
  std::int32_t index = 0;
  std::string name;  // as the user sees it: the file name, under its directory if one was given
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// What an extraction tells its caller as it goes, from the opening of the archive on. Entries
// are written in index order.
class extract_observer : public output_guard {
 public:
  // Every requested entry has been checked, and none of their files exists (or --force is given);
  // this many entries with this many bytes of data follow.
  virtual void extraction_started(std::size_t /*entries*/, std::int64_t /*bytes*/) {}
  // Entry `index`'s file exists already under `name`, before it is refused or, with --force,
  // replaced. A caller that must not go on with that file (its own output goes into it, say) throws
  // arcpatch::failure, and the folder is left as it was.
  virtual void file_exists(std::int32_t /*index*/, const platform::file_identity& /*file*/,
                           const std::string& /*name*/) {}
  // The entry's file is about to be written.
  virtual void extracting(const entry_extraction& /*entry*/) {}
  // Another piece of data has been copied.
  virtual void bytes_copied(std::int64_t /*count*/) {}
  // The entry's data has been written whole.
  virtual void extracted(const entry_extraction& /*entry*/) {}
  // Every file is written; what follows makes them final. A caller that cannot go on (its own
  // output failed, say) throws arcpatch::failure here, and the folder is left as it was.
  virtual void before_commit() {}
};

}  // namespace arcpatch
