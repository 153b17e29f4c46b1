/*
 * Catches a patch file given where an archive belongs, and words the advice to use --apply
 * instead. Both checks let list mode through before touching the file, then probe its contents.
 * One returns the message for a command line with an operand too many, the other throws it.
 */
#include "app/patch_operand.hpp"

#include "common/failure.hpp"
#include "package/patch_reader.hpp"
#include "platform/file.hpp"

namespace arcpatch {
namespace {

// Told by its magic, whatever its name. A file that cannot be opened or read is left to the
// mode, which says why.
bool is_patch_file_at(const std::string& name) {
  try {
    platform::file opened =
        platform::file::open(platform::path_from_utf8(name), platform::open_mode::read);
    platform::file_info info = opened.info();
    return info.regular && package::is_patch_file(opened, info.size);
  } catch (const failure&) {
    return false;
  }
}

}  // namespace

// Starts in mid-sentence: the caller supplies the file's name, as a quoted prefix or as the
// failure's file.
std::string patch_given_as_archive(const std::string& patch, const std::string& archive) {
  return "is a patch file, not an archive: apply it with arcpatch --apply=" + patch + " " + archive;
}

std::optional<std::string> patch_before_stray_operand(const parsed_options& parsed) {
  // With operands "a b" where a is a patch, b is taken for the archive, giving "--apply=a b".
  if (!parsed.stray_operand || !parsed.archive || parsed.mode == run_mode::list) {
    return std::nullopt;
  }
  if (!is_patch_file_at(*parsed.archive)) return std::nullopt;
  return "'" + *parsed.archive + "' " +
         patch_given_as_archive(*parsed.archive, *parsed.stray_operand);
}

void refuse_patch_file_as_archive(const options& chosen) {
  if (chosen.mode == run_mode::list || !is_patch_file_at(chosen.archive)) return;
  throw failure::bad_request(platform::display_name(platform::path_from_utf8(chosen.archive)),
                             patch_given_as_archive(chosen.archive, "ARCHIVE"));
}

}  // namespace arcpatch
