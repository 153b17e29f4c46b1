/*
 * Rewrites a command line of exactly two file names, one of them a patch, into an apply of that
 * patch to the other file, whichever came first, and returns any other command line as it came.
 */
#include "cli/dropped_files.hpp"

#include <arcpatch.h>

namespace arcpatch {

std::vector<std::string> dropped_onto_program(const std::vector<std::string>& arguments,
                                              const patch_test& is_patch) {
  if (arguments.size() != 3) return arguments;
  const std::string& first = arguments[1];
  const std::string& second = arguments[2];
  // A dropped file comes as its full path, never as an option.
  if (first.empty() || second.empty() || first.front() == '-' || second.front() == '-') {
    return arguments;
  }
  bool first_is_patch = is_patch(first);
  // Two patches, or none, leave no telling which file to apply to which.
  if (first_is_patch == is_patch(second)) return arguments;
  const std::string& patch = first_is_patch ? first : second;
  const std::string& archive = first_is_patch ? second : first;
  return {arguments[0], "--apply", patch, archive};
}

bool holds_patch_magic(const std::string& path) {
  return arcpatch_file_kind_of(path.c_str()) == ARCPATCH_FILE_PATCH;
}

}  // namespace arcpatch
