/*
 * Recognises a patch file standing in the archive's place and words the refusal around the command
 * to run instead, both for a command line the parser rejected and for one it accepted.
 */
#include "cli/patch_operand.hpp"

#include "cli/dropped_files.hpp"

namespace arcpatch {
namespace {

// That `patch` is one, and the command that applies it to `archive`.
std::string patch_given_as_archive(const std::string& patch, const std::string& archive) {
  return "is a patch file, not an archive: apply it with arcpatch --apply=" + patch + " " + archive;
}

}  // namespace

std::optional<std::string> patch_before_stray_operand(const parsed_options& parsed) {
  // A mode that was never settled is an empty optional, which does not equal list, so the check
  // still goes on.
  if (!parsed.stray_operand || !parsed.archive || parsed.mode == cli_mode::list) {
    return std::nullopt;
  }
  if (!holds_patch_magic(*parsed.archive)) return std::nullopt;
  return "'" + *parsed.archive + "' " +
         patch_given_as_archive(*parsed.archive, *parsed.stray_operand);
}

std::optional<own_refusal> patch_file_as_archive(const options& chosen) {
  if (chosen.mode == cli_mode::list || !holds_patch_magic(chosen.archive)) return std::nullopt;
  // No archive was named here, so a placeholder word stands in the command.
  return own_refusal{chosen.archive, patch_given_as_archive(chosen.archive, "ARCHIVE")};
}

}  // namespace arcpatch
