/*
 * Works out the names and places of files kept beside an archive, its journal above all.
 * companion_path_for ties the steps together: it finds the path to lie beside, asks how long a
 * name that folder allows, and has companion_name_for build one that fits. The same archive name
 * and limit give the same result, which is how a later run finds the journal again.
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
  // A plain char may be negative and then sets the upper bits too; the mask below drops them, so
  // 0xA9 still counts as a continuation byte.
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
  // Room for the dash, 16 hexadecimal digits and the terminating null.
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016" PRIx64, value);
  return std::filesystem::path(tag).native();
}

}  // namespace

std::filesystem::path journal_name_for(const std::filesystem::path& archive_name,
                                       std::size_t longest) {
  return companion_name_for(archive_name, "", JOURNAL_SUFFIX, longest);
}

std::filesystem::path companion_name_for(const std::filesystem::path& archive_name,
                                         const std::string& before, const std::string& after,
                                         std::size_t longest) {
  const path_units& name = archive_name.native();
  path_units head = std::filesystem::path(before).native();
  path_units tail = std::filesystem::path(after).native();
  std::size_t fixed = head.size() + tail.size();
  // The first test keeps the unsigned subtraction from wrapping round when the name alone is too
  // long.
  if (name.size() <= longest && longest - name.size() >= fixed) return head + name + tail;
  // The digest covers the whole name, so long names that share their kept beginning still get
  // different tags, unless the digests collide.
  path_units tag = digest_tag(archive_name);
  std::size_t room = tag.size() + fixed;
  // With a limit of 255 and the journal's 17-unit suffix, room is 17 + 17 = 34, so a 250-unit name
  // keeps 221 units. The loop then steps back to the start of a character if the cut would split
  // one.
  std::size_t keep = longest > room ? std::min(longest - room, name.size()) : 0;
  while (keep > 0 && continues_character(name, keep)) --keep;
  return head + name.substr(0, keep) + tag + tail;
}

std::filesystem::path companion_anchor(const std::filesystem::path& archive_path) {
  std::filesystem::path real = platform::real_path(archive_path);
  std::filesystem::path folder = archive_path.parent_path();
  // Only a link in the last component matters. If folder a links to b, a/x resolves to b/x on both
  // sides and stays as given; if a/x itself links to c/y, the sides differ and the real path is
  // used.
  if (platform::real_path(folder.empty() ? "." : folder) / archive_path.filename() != real) {
    return real;
  }
  return archive_path;
}

std::filesystem::path anchor_folder(const std::filesystem::path& anchor) {
  std::filesystem::path folder = anchor.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::filesystem::path journal_path_for(const std::filesystem::path& archive_path) {
  return companion_path_for(archive_path, JOURNAL_SUFFIX);
}

std::filesystem::path companion_path_for(const std::filesystem::path& archive_path,
                                         const std::string& suffix) {
  std::filesystem::path beside = companion_anchor(archive_path);
  // The limit is asked of the folder where the file will lie, which for a link is the target's
  // folder.
  std::size_t longest = platform::longest_name(anchor_folder(beside));
  return beside.replace_filename(companion_name_for(beside.filename(), "", suffix, longest));
}

}  // namespace arcpatch
