#include "app/mode_files.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive_layout.hpp"
#include "archive/replacement_name.hpp"
#include "common/failure.hpp"
#include "package/kept_old_data.hpp"
#include "patch/replacements.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

using platform::standard_stream;

// A stream into a terminal, a pipe or a device can go into none of the files: then the folder
// is not listed, nor each of its files looked at.
bool a_stream_goes_into_a_file() {
  return platform::standard_stream_file(standard_stream::output).has_value() ||
         platform::standard_stream_file(standard_stream::error).has_value();
}

std::filesystem::path folder_of(const options& chosen) {
  return chosen.directory.empty() ? std::filesystem::path()
                                  : platform::path_from_utf8(chosen.directory);
}

// Every file in the folder named as some entry's, whatever the archive's entry count turns out
// to be. A folder that cannot be listed is the mode's to refuse.
std::vector<replacement> named_as_entries(const std::filesystem::path& folder) {
  try {
    return find_replacements(folder, MAX_ENTRIES);
  } catch (const failure&) {
    return {};
  }
}

// A person's edit would get the report over its first bytes or after its last; a movie's is
// read twice, and changes in between. The run reads each through its symbolic links: the stream
// must not go into what they lead to.
void add_replacement_files(const options& chosen, std::vector<kept_file>& kept) {
  for (const replacement& source : named_as_entries(folder_of(chosen))) {
    if (auto target = identity_of_target(source.path)) {
      kept.push_back({*target, source.name, "a replacement file"});
    }
  }
}

// An extraction replaces the name, a symbolic link included, and leaves what a link leads to
// alone.
void add_extracted_files(const options& chosen, std::vector<kept_file>& kept) {
  std::filesystem::path folder = folder_of(chosen);
  std::vector<replacement> files;
  if (chosen.entries.empty()) {
    files = named_as_entries(folder);
  } else {
    for (std::int32_t index : chosen.entries) {
      std::filesystem::path path = folder / replacement_name(index);
      files.push_back({index, platform::display_name(path), path, {}});
    }
  }
  for (const replacement& file : files) {
    if (auto existing = platform::identity_at(file.path)) {
      kept.push_back({*existing, file.name, "this file"});
    }
  }
}

// A patch file that others were given gets the document or the progress lines after its digest,
// or in place of its first bytes, and no longer reads as a patch, even where the run succeeds;
// one that --make-patch refuses to replace gets the refusal.
void add_patch_file(const options& chosen, std::vector<kept_file>& kept) {
  std::filesystem::path patch = platform::path_from_utf8(chosen.patch_file);
  if (auto target = identity_of_target(patch)) {
    kept.push_back({*target, platform::display_name(patch), "the patch file"});
  }
}

// The old bytes that --apply keeps beside the archive for a patch that leaves them out, which
// --revert reads and proves whole: the report appended to them would leave the patch that only
// they can take back out for good.
void add_kept_old_data(const options& chosen, std::vector<kept_file>& kept) {
  std::optional<std::filesystem::path> path = package::kept_old_data_path_of(
      platform::path_from_utf8(chosen.archive), platform::path_from_utf8(chosen.patch_file));
  if (!path) return;
  if (auto target = identity_of_target(*path)) {
    kept.push_back({*target, platform::display_name(*path), "the old data kept for the patch"});
  }
}

}  // namespace

std::vector<kept_file> files_of_mode(const options& chosen) {
  std::filesystem::path archive = platform::path_from_utf8(chosen.archive);
  std::vector<kept_file> kept = archive_files_named(platform::display_name(archive), archive);
  if (chosen.mode == run_mode::make_patch || chosen.mode == run_mode::apply ||
      chosen.mode == run_mode::revert) {
    add_patch_file(chosen, kept);
  }
  if (chosen.mode == run_mode::apply || chosen.mode == run_mode::revert) {
    add_kept_old_data(chosen, kept);
  }
  if (!a_stream_goes_into_a_file()) return kept;
  if (chosen.mode == run_mode::patch || chosen.mode == run_mode::make_patch) {
    add_replacement_files(chosen, kept);
  }
  if (chosen.mode == run_mode::extract) add_extracted_files(chosen, kept);
  return kept;
}

}  // namespace arcpatch
