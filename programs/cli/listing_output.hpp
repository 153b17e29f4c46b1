#pragma once

#include <arcpatch.h>

#include <string>

namespace arcpatch {

// The lines of a listing, gathered from its events and printed once it is read whole. Of an
// archive: a line per entry (index, offset, size, opaque field, what is wrong with the record)
// and a summary. Of a patch: what it was made for and by, its description, a line per entry
// (index, old size → new size, in place or appended, coded size) and a summary.
class listing_report {
 public:
  void told(const arcpatch_event& event);
  const std::string& text();

 private:
  void archive_listed(const arcpatch_event& whole);
  void listed_entry(const arcpatch_event& entry);
  void patch_listed(const arcpatch_event& whole);
  void patch_entry(const arcpatch_event& entry);
  void patch_release(const arcpatch_event& release);
  void head_entries();

  std::string text_;
  std::string summary_;
  std::int64_t patch_entries_ = 0;
  std::int64_t patch_length_ = 0;
  bool of_patch_ = false;
  bool entries_headed_ = false;
};

}  // namespace arcpatch
