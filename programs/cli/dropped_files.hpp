#pragma once

#include <functional>
#include <string>
#include <vector>

namespace arcpatch {

// Whether the file at a path (UTF-8) is a patch file, by its first bytes.
using patch_test = std::function<bool(const std::string& path)>;

// Explorer starts the program that files were dropped onto with their paths as its arguments, in
// an order of its own: a patch and an archive dropped together become the apply of the one to
// the other, whichever comes first. Any other arguments stay as they are.
std::vector<std::string> dropped_onto_program(const std::vector<std::string>& arguments,
                                              const patch_test& is_patch);

// The patch_test that opens the file and looks; a file that cannot be opened is no patch, and
// the run that follows says why it cannot be opened.
bool holds_patch_magic(const std::string& path);

}  // namespace arcpatch
