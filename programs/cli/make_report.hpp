#pragma once

#include <arcpatch.h>

#include <string>
#include <utility>

namespace arcpatch {

// Prints the lines of making a patch on standard output: one for each replacement that goes into
// it, a second for a movie, one for the patch once it is written, and, when asked, one for each
// replacement left out.
class make_report {
 public:
  // `archive_name` is how messages name the archive.
  make_report(bool show_left_out, std::string archive_name)
      : show_left_out_(show_left_out), archive_name_(std::move(archive_name)) {}

  void told(const arcpatch_event& event) const;

 private:
  // A script must not find a patch whose lines it never got: output that failed stops the
  // making while nothing is in place yet.
  void written(const arcpatch_event& patch) const;

  bool show_left_out_;
  std::string archive_name_;
};

}  // namespace arcpatch
