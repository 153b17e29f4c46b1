#pragma once

#include <string>
#include <vector>

#include "api/request.hpp"
#include "archive/archive_file.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {

// A file that no kept-out handle may be: the name the refusal gives it, and what the refusal
// says it is ("the archive itself").
struct kept_file {
  platform::file_identity identity;
  std::string name;
  const char* what;
};

// Refuses the mode when one of the caller's handles is one of `files`: every handle is looked at
// first, the failure names each that is one (failure::kept_out), and the message the first:
// "standard output is the archive itself".
void refuse_kept_out_files(const std::vector<arcpatch_request::kept_out>& kept,
                           const std::vector<kept_file>& files);

// Refuses the mode, naming the archive, when one of the caller's handles is the archive or its
// journal: "standard output is the archive itself".
void refuse_kept_out_archive(const std::vector<arcpatch_request::kept_out>& kept,
                             const std::string& archive_name, const archive_files& files);

// The same for a file that the mode would replace, named `name`: "log is this file".
void refuse_kept_out_file(const std::vector<arcpatch_request::kept_out>& kept,
                          const std::string& name, const platform::file_identity& file);

}  // namespace arcpatch::api
