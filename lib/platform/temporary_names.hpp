#pragma once

#include <map>
#include <string>
#include <vector>

// The names of the files that an extraction keeps in its folder while it runs. Each starts with a
// dot and does not end in .raw, so that a patch run never takes one for a replacement.
namespace arcpatch::platform {

// Random parts are 16 lowercase hexadecimal digits.
inline constexpr std::size_t RANDOM_DIGITS = 16;

// The lock file of the run with this token.
std::string lock_name(const std::string& token);

// One temporary file of the run with this token.
std::string temporary_name(const std::string& token, const std::string& random);

// What runs left in a folder, by run token.
struct run_leftovers {
  std::vector<std::string> temporaries;
  bool lock = false;  // the run's lock file is among the names
};

// Picks the temporary files and lock files out of a folder's names. A temporary name of the
// shape that runs without a lock file used, ".arcpatch-" and 16 digits and ".tmp", counts as a
// run of its own whose lock file is missing.
std::map<std::string, run_leftovers> leftovers_by_run(const std::vector<std::string>& names);

}  // namespace arcpatch::platform
