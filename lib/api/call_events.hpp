#pragma once

#include <arcpatch.h>

#include <cstdint>
#include <functional>
#include <string>

#include "api/kept_events.hpp"
#include "api/progress_count.hpp"
#include "api/request.hpp"
#include "archive/archive_file.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {

// An event of `kind` with every field empty: 0, -1 for the entry, null for the strings.
arcpatch_event event_of(arcpatch_event_kind kind);

// What one call tells its caller: events through the request's event callback, progress through
// its progress callback, and the cancel callback asked on the mode's behalf. Lives on the call's
// thread for the call alone.
class call_events {
 public:
  call_events(const arcpatch_request& request, std::string archive_name);

  // An event whose kind lets the callback's answer stop nothing.
  void tell(const arcpatch_event& event) const;
  // An event that a non-zero answer stops the mode at: throws the failure that the callback set
  // with arcpatch_event_refuse, else that of a cancel with the answer's number.
  void tell_stopping(const arcpatch_event& event) const;

  // The archive is open: the caller's handles are checked against its files, then the caller is
  // told, and may stop the mode.
  void archive_opened(const archive_files& files);
  // Entry `index`'s file `name` exists: the same.
  void file_exists(std::int32_t index, const platform::file_identity& file,
                   const std::string& name) const;

  // A file that the mode will replace, named `name`, lies there: the caller's handles are checked
  // against it.
  void refuse_kept_out(const platform::file_identity& file, const std::string& name) const;

  // Where the events of the kinds the request keeps go, as they are told.
  void keep_in(kept_events& kept) { kept_ = &kept; }

  progress_count& progress() { return progress_; }
  // What the mode asks where it can still stop: the cancel callback's number, or 0.
  std::function<int()> stop_requested() const;
  const std::string& archive_name() const { return archive_name_; }

 private:
  const arcpatch_request& request_;
  std::string archive_name_;
  progress_count progress_;
  kept_events* kept_ = nullptr;

  void keep(const arcpatch_event& event) const;
};

}  // namespace arcpatch::api
