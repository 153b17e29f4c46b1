#pragma once

#include <string>
#include <vector>

namespace arcpatch {

// The whole tool: `arguments` are the command line in UTF-8, the program name first. Returns the
// exit status.
int run_command_line(const std::vector<std::string>& arguments);

}  // namespace arcpatch
