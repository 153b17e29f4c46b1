#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "journal/journal_guard.hpp"
#include "patch_run/placement.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// What a run tells its caller as it goes. Appends are placed in entry order as the replacements
// are read; movie entries are placed after every append. Every event of this and of each other
// mode's observer does nothing until overridden, so that an event added later breaks no observer.
class run_observer : public archive_observer {
 public:
  // The archive's header is sound and this many replacement files were found, holding about
  // `bytes` bytes as they measured when they were found, when the caller asked for them.
  virtual void run_started(std::size_t /*replacements*/, std::optional<std::int64_t> /*bytes*/) {}
  // A replacement file of `size` bytes was opened and will be placed.
  virtual void replacement_opened(const replacement& /*source*/, std::int64_t /*size*/) {}
  // A replacement file of `size` bytes, as many as its entry's data, was opened and is compared
  // with that data as it is read: `differs` follows at its first byte that is not the entry's,
  // and from there on it is placed like any other; else `unchanged` follows once it is read.
  virtual void comparing(const replacement& /*source*/, std::int64_t /*size*/) {}
  virtual void differs(const replacement& /*source*/) {}
  // The replacement holds the entry's data already: nothing was written for it.
  virtual void unchanged(const replacement& /*source*/) {}
  // The replacement is movie data, to be written over the entry's old data after every append.
  // What was copied of it so far went to the end on the guess that it was plain data and is cut
  // off again; the rest of it is read only to be checked against at its rewrite.
  virtual void movie_entry(const replacement& /*source*/, const in_place_plan& /*plan*/) {}
  // The replacement's data lies at the archive's end.
  virtual void appended(const replacement& /*source*/, const append_plan& /*plan*/) {}
  // Every replacement has been read and every append is on the disk; what follows writes inside
  // the original archive. A caller that cannot go on (its own output failed, say) throws
  // arcpatch::failure here, and the run ends with the archive as it was.
  virtual void before_commit() {}
  // What the run has written is being flushed, or the entry table written and the run committed:
  // the appends before any write in place, and the table after the last one.
  virtual void finishing() {}
  // The movie data is about to be written over the entry's old data.
  virtual void rewriting(const replacement& /*source*/, const in_place_plan& /*plan*/) {}
  // The movie data lies over the entry's old data.
  virtual void rewritten(const replacement& /*source*/, const in_place_plan& /*plan*/) {}
  // Another piece of the data of the replacement last opened or being rewritten has been read,
  // and copied into the archive unless this is a dry run, a movie before its rewrite, or a
  // replacement still being compared.
  virtual void bytes_copied(std::int64_t /*count*/) {}
};

}  // namespace arcpatch
