/*
 * Works out where a file that accompanies an archive, such as its journal, lies and what it is
 * called. The path functions settle the folder first, then ask for its name limit, and the name
 * functions fit the archive's name and the suffix into it. The result must be the same on each
 * run, or a journal left behind would not be found.
 */
#include "archive/journal_path.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/digest.hpp"
#include "platform/file.hpp"

namespace arcpatch {
namespace {

using path_units = std::filesystem::path::string_type;

// Whether the unit at `at` carries on a character begun before it: a UTF-8 continuation byte,
// or the second half of a UTF-16 surrogate pair. A name is never cut there.
bool continues_character(const path_units& name, std::size_t at) {
  auto unit = static_cast<std::uint32_t>(name[at]);
  if constexpr (sizeof(path_units::value_type) == 1) {
    return (unit & 0xC0) == 0x80;
  } else {
    return unit >= 0xDC00 && unit <= 0xDFFF;
  }
}

// The same for every platform: a digest of the name in UTF-8.
path_units digest_tag(const std::filesystem::path& name) {
  std::string text = platform::display_name(name);
  std::uint64_t value =
      digest_of(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
  // A dash, sixteen hex digits and the null.
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016" PRIx64, value);
  return std::filesystem::path(tag).native();
}

}  // namespace

std::filesystem::path journal_name_for(const std::filesystem::path& archive_name,
                                       std::size_t longest) {
  return companion_name_for(archive_name, JOURNAL_SUFFIX, longest);
}

std::filesystem::path companion_name_for(const std::filesystem::path& archive_name,
                                         const std::string& suffix_text, std::size_t longest) {
  const path_units& name = archive_name.native();
  path_units suffix = std::filesystem::path(suffix_text).native();
  // The first test keeps the unsigned subtraction from wrapping round.
  if (name.size() <= longest && longest - name.size() >= suffix.size()) return name + suffix;
  path_units tag = digest_tag(archive_name);
  std::size_t room = tag.size() + suffix.size();
  // With a limit of 255 and the journal suffix, tag and suffix take 17 units each, so 221 of the
  // name stay. The name is longer than that here, so the index the loop reads is in range. A limit
  // that leaves no room keeps nothing of the name.
  std::size_t keep = longest > room ? std::min(longest - room, name.size()) : 0;
  while (keep > 0 && continues_character(name, keep)) --keep;
  // The tag digests the whole name, so long names that differ only in the part cut off still get
  // different files.
  return name.substr(0, keep) + tag + suffix;
}

std::filesystem::path journal_path_for(const std::filesystem::path& archive_path) {
  return companion_path_for(archive_path, JOURNAL_SUFFIX);
}

std::filesystem::path companion_path_for(const std::filesystem::path& archive_path,
                                         const std::string& suffix) {
  std::filesystem::path real = platform::real_path(archive_path);
  std::filesystem::path folder = archive_path.parent_path();
  std::filesystem::path beside = archive_path;
  // Only a link in the last component matters: resolving the folder alone and adding the name
  // gives the real path unless the archive's own name is a link. A linked folder therefore keeps
  // the path as given.
  if (platform::real_path(folder.empty() ? "." : folder) / archive_path.filename() != real) {
    beside = real;
  }
  std::filesystem::path beside_folder = beside.parent_path();
  std::size_t longest = platform::longest_name(beside_folder.empty() ? "." : beside_folder);
  return beside.replace_filename(companion_name_for(beside.filename(), suffix, longest));
}

}  // namespace arcpatch
