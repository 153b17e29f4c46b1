#pragma once

#include <optional>
#include <string>

#include "cli/library_call.hpp"
#include "cli/options.hpp"

namespace arcpatch {

// A patch file given where an archive goes, told by its magic, is named as a patch file, with the
// --apply command that applies it.

// The usage error to give in place of the parser's when the operand before a stray one is a
// patch file (`arcpatch fix.apf game.arc`): the two were given the wrong way round.
std::optional<std::string> patch_before_stray_operand(const parsed_options& parsed);

// The usage error to give in place of the mode, before it opens anything, when the ARCHIVE
// operand of a mode that takes an archive is a patch file. A listing shows a patch file instead.
std::optional<own_refusal> patch_file_as_archive(const options& chosen);

}  // namespace arcpatch
