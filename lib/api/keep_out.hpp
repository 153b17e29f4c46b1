#pragma once

#include <string>
#include <vector>

#include "api/request.hpp"
#include "archive/archive_file.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {

// Refuses the mode, naming the archive, when one of the caller's handles is the archive or its
// journal: "standard output is the archive itself".
void refuse_kept_out_archive(const std::vector<arcpatch_request::kept_out>& kept,
                             const std::string& archive_name, const archive_files& files);

// The same for a file that the mode would replace, named `name`: "log is this file".
void refuse_kept_out_file(const std::vector<arcpatch_request::kept_out>& kept,
                          const std::string& name, const platform::file_identity& file);

}  // namespace arcpatch::api
