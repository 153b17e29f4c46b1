#include "cli/mode_files.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/replacement_name.hpp"
#include "common/failure.hpp"
#include "patch_file/kept_old_data.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace arcpatch {
namespace {

using platform::standard_stream;

// The numbers of the files that the standard streams go into: none for a terminal, a pipe or a
// device, which can be none of the files; then the folder is not listed.
std::vector<std::uint64_t> stream_file_numbers() {
  std::vector<std::uint64_t> numbers;
  for (standard_stream stream : {standard_stream::output, standard_stream::error}) {
    if (auto file = platform::standard_stream_file(stream)) numbers.push_back(file->number);
  }
  return numbers;
}

std::filesystem::path folder_of(const options& chosen) {
  return chosen.directory.empty() ? std::filesystem::path()
                                  : platform::path_from_utf8(chosen.directory);
}

// Every name in the folder named as some entry's, whatever the archive's entry count turns out
// to be, that may lead to a file a stream goes into. The listing tells most files by their
// numbers, so that only those with a stream's number, and the symbolic links, are looked at one
// by one: a run of 20,000 replacements with its errors in a log pays no look of its own for each.
// A folder that cannot be listed is the mode's to refuse.
std::vector<replacement> named_as_entries(const std::filesystem::path& folder,
                                          const std::vector<std::uint64_t>& streams) {
  auto may_be_a_stream = [&](const platform::numbered_name& entry) {
    return replacement_index(entry.name) &&
           (entry.number == 0 ||
            std::find(streams.begin(), streams.end(), entry.number) != streams.end());
  };
  std::vector<platform::numbered_name> listed;
  try {
    listed = platform::list_directory_numbered(folder.empty() ? "." : folder, may_be_a_stream);
  } catch (const failure&) {
    return {};
  }
  std::vector<replacement> found;
  for (const platform::numbered_name& entry : listed) {
    std::filesystem::path path =
        folder.empty() ? std::filesystem::path(entry.name) : folder / entry.name;
    found.push_back({*replacement_index(entry.name), platform::display_name(path), path, {}});
  }
  return found;
}

// A person's edit would get the report over its first bytes or after its last; a movie's is
// read twice, and changes in between. The run reads each through its symbolic links: the stream
// must not go into what they lead to.
void add_replacement_files(const options& chosen, const std::vector<std::uint64_t>& streams,
                           std::vector<kept_file>& kept) {
  for (const replacement& source : named_as_entries(folder_of(chosen), streams)) {
    if (auto target = identity_of_target(source.path)) {
      kept.push_back({*target, source.name, "a replacement file"});
    }
  }
}

// An extraction replaces the name, a symbolic link included, and leaves what a link leads to
// alone.
void add_extracted_files(const options& chosen, const std::vector<std::uint64_t>& streams,
                         std::vector<kept_file>& kept) {
  std::filesystem::path folder = folder_of(chosen);
  std::vector<replacement> files;
  if (chosen.entries.empty()) {
    files = named_as_entries(folder, streams);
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
  std::optional<std::filesystem::path> path = patch_file::kept_old_data_path_of(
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
  std::vector<std::uint64_t> streams = stream_file_numbers();
  if (streams.empty()) return kept;
  if (chosen.mode == run_mode::patch || chosen.mode == run_mode::make_patch) {
    add_replacement_files(chosen, streams, kept);
  }
  if (chosen.mode == run_mode::extract) add_extracted_files(chosen, streams, kept);
  return kept;
}

}  // namespace arcpatch
