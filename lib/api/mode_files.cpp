#include "api/mode_files.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/keep_out.hpp"
#include "api/modes.hpp"
#include "archive/journal_path.hpp"
#include "archive/replacement_name.hpp"
#include "common/failure.hpp"
#include "patch_file/kept_old_data.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {
namespace {

// A named file found in the folder, or named by an entry to extract.
struct named_file {
  std::string name;
  std::filesystem::path path;
};

std::filesystem::path path_of(const std::string& utf8) { return platform::path_from_utf8(utf8); }

// The file that `path` leads to through its links, as an open finds it; none when there is
// nothing there to look at.
std::optional<platform::file_identity> identity_of_target(const std::filesystem::path& path) {
  try {
    return platform::identity_at(platform::real_path(path));
  } catch (const failure&) {
    return std::nullopt;
  }
}

// A report appended to the archive would be written over the entry count or after the last
// byte; one into its journal would overwrite the header that a run relies on.
void add_archive_files(const std::string& archive_name, const std::filesystem::path& archive,
                       std::vector<kept_file>& kept) {
  std::optional<platform::file_identity> target = identity_of_target(archive);
  if (!target) return;
  std::optional<platform::file_identity> journal;
  try {
    journal = platform::identity_at(journal_path_for(archive));
  } catch (const failure&) {
    return;
  }
  kept.push_back({*target, archive_name, "the archive itself"});
  if (journal) kept.push_back({*journal, archive_name, "the archive's journal"});
}

std::filesystem::path folder_of(const arcpatch_request& request) {
  return request.directory.empty() ? std::filesystem::path() : path_of(request.directory);
}

// Every name in the folder named as some entry's that may lead to a handle's file. The listing
// tells most files by their numbers, so that only those with a handle's number, and the symbolic
// links, are looked at one by one: a run of 20,000 replacements with its errors in a log pays no
// look of its own for each. A folder that cannot be listed is the mode's to refuse.
std::vector<named_file> named_as_entries(const std::filesystem::path& folder,
                                         const std::vector<std::uint64_t>& numbers) {
  auto may_be_kept_out = [&](const platform::numbered_name& entry) {
    return replacement_index(entry.name) &&
           (entry.number == 0 ||
            std::find(numbers.begin(), numbers.end(), entry.number) != numbers.end());
  };
  std::vector<platform::numbered_name> listed;
  try {
    listed = platform::list_directory_numbered(folder.empty() ? "." : folder, may_be_kept_out);
  } catch (const failure&) {
    return {};
  }
  std::vector<named_file> found;
  for (const platform::numbered_name& entry : listed) {
    std::filesystem::path path =
        folder.empty() ? std::filesystem::path(entry.name) : folder / entry.name;
    found.push_back({platform::display_name(path), path});
  }
  return found;
}

// A person's edit would get the report over its first bytes or after its last; a movie's is
// read twice, and changes in between. The run reads each through its symbolic links.
void add_replacement_files(const arcpatch_request& request,
                           const std::vector<std::uint64_t>& numbers,
                           std::vector<kept_file>& kept) {
  for (const named_file& source : named_as_entries(folder_of(request), numbers)) {
    if (auto target = identity_of_target(source.path)) {
      kept.push_back({*target, source.name, "a replacement file"});
    }
  }
}

// An extraction replaces the name, a symbolic link included, and leaves what a link leads to
// alone.
void add_extracted_files(const arcpatch_request& request, const std::vector<std::uint64_t>& numbers,
                         std::vector<kept_file>& kept) {
  std::filesystem::path folder = folder_of(request);
  std::vector<named_file> files;
  if (request.entries.empty()) {
    files = named_as_entries(folder, numbers);
  } else {
    for (std::int32_t index : request.entries) {
      std::filesystem::path path = folder / replacement_name(index);
      files.push_back({platform::display_name(path), path});
    }
  }
  for (const named_file& file : files) {
    if (auto existing = platform::identity_at(file.path)) {
      kept.push_back({*existing, file.name, "this file"});
    }
  }
}

// A patch file that others were given would get the report after its digest, or in place of
// its first bytes, and no longer read as a patch, even where the run succeeds.
void add_patch_file(const std::filesystem::path& patch, std::vector<kept_file>& kept) {
  if (auto target = identity_of_target(patch)) {
    kept.push_back({*target, platform::display_name(patch), "the patch file"});
  }
}

// A manifest or a patch file that others were given would no longer prove sound, and one that
// a make manifest writes is put in place whole.
void add_named_file(const std::filesystem::path& file, run_mode mode,
                    std::vector<kept_file>& kept) {
  if (mode != run_mode::make_manifest && mode != run_mode::verify && mode != run_mode::status) {
    return;
  }
  if (auto target = identity_of_target(file)) {
    const char* what = mode == run_mode::status ? "the patch file" : "the manifest";
    kept.push_back({*target, platform::display_name(file), what});
  }
}

// The old bytes that an apply keeps beside the archive for a patch that leaves them out, which
// a revert reads and proves whole: a report appended to them would leave the patch that only
// they can take back out for good.
void add_kept_old_data(const std::filesystem::path& archive, const std::filesystem::path& patch,
                       std::vector<kept_file>& kept) {
  std::optional<std::filesystem::path> path = patch_file::kept_old_data_path_of(archive, patch);
  if (!path) return;
  if (auto target = identity_of_target(*path)) {
    kept.push_back({*target, platform::display_name(*path), "the old data kept for the patch"});
  }
}

std::vector<kept_file> files_of_mode(const arcpatch_request& request, run_mode mode,
                                     const std::vector<std::uint64_t>& numbers) {
  std::filesystem::path archive = path_of(*request.archive);
  std::vector<kept_file> kept;
  add_archive_files(platform::display_name(archive), archive, kept);
  bool reads_a_patch = mode == run_mode::apply || mode == run_mode::revert;
  if (request.patch && (reads_a_patch || mode == run_mode::make_patch)) {
    add_patch_file(path_of(*request.patch), kept);
    if (reads_a_patch) add_kept_old_data(archive, path_of(*request.patch), kept);
  }
  if (mode == run_mode::patch || mode == run_mode::make_patch) {
    add_replacement_files(request, numbers, kept);
  }
  if (mode == run_mode::extract) add_extracted_files(request, numbers, kept);
  for (const std::string& file : request.files) add_named_file(path_of(file), mode, kept);
  return kept;
}

}  // namespace

void refuse_kept_out_mode_files(const arcpatch_request& request) {
  std::optional<run_mode> mode = mode_of(request);
  if (!mode || !request.archive) return;
  // Only a handle of a regular file can be one of them; with none, nothing is looked at.
  std::vector<std::uint64_t> numbers;
  for (const arcpatch_request::kept_out& handle : request.keep_out) {
    if (auto held = platform::identity_of_handle(handle.handle)) numbers.push_back(held->number);
  }
  if (numbers.empty()) return;
  std::vector<kept_file> files;
  try {
    files = files_of_mode(request, *mode, numbers);
  } catch (const failure&) {
    return;  // a name that cannot be looked at is the mode's to refuse
  }
  refuse_kept_out_files(request.keep_out, files);
}

}  // namespace arcpatch::api
