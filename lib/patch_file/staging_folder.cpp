#include "patch_file/staging_folder.hpp"

#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "platform/temporary_names.hpp"

namespace arcpatch::patch_file {
namespace {

constexpr const char* FOLDER_INFIX = ".apply-";

// Beside the archive's real file where a link leads to it, as its journal is: on its file system.
struct staging_place {
  std::filesystem::path folder;
  std::string prefix;  // of the folders' names, before their random digits
};

// The archive's name is part of the prefix, so that applies to other archives in the same folder
// keep their own; a name too long for that is shortened as the journal's is.
staging_place place_of(const std::filesystem::path& archive) {
  std::filesystem::path anchor = companion_anchor(archive);
  std::filesystem::path folder = anchor_folder(anchor);
  std::size_t longest = platform::longest_name(folder);
  std::size_t room = longest > platform::RANDOM_DIGITS ? longest - platform::RANDOM_DIGITS : 0;
  std::filesystem::path prefix = companion_name_for(anchor.filename(), ".", FOLDER_INFIX, room);
  return {folder, platform::display_name(prefix)};
}

// Names only, never followed: a link in the folder goes, not what it leads to.
void empty_and_remove(const std::filesystem::path& folder) {
  for (const std::string& name : platform::list_directory(folder)) {
    if (name == "." || name == "..") continue;
    std::filesystem::path path = folder / platform::path_from_utf8(name);
    if (auto identity = platform::identity_at(path)) platform::remove_if_same_file(path, *identity);
  }
  platform::remove_empty_directory(folder);
}

bool random_digits_only(const std::string& text) {
  if (text.size() != platform::RANDOM_DIGITS) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

}  // namespace

staging_folder::staging_folder(const std::filesystem::path& archive) {
  staging_place place = place_of(archive);
  path_ = platform::create_private_directory(place.folder, place.prefix);
}

// A folder that cannot be taken away stays for the next apply, which tries again.
staging_folder::~staging_folder() {
  try {
    empty_and_remove(path_);
  } catch (...) {
  }
}

platform::file staging_folder::create(const std::string& name) {
  bool created = false;
  std::optional<platform::file> file = platform::file::open_companion(
      path_ / platform::path_from_utf8(name), platform::companion_access::create, 0600, created);
  if (!created) throw failure(platform::display_name(path_ / name), "was there already");
  return std::move(*file);
}

std::filesystem::path staging_parent(const std::filesystem::path& archive) {
  return place_of(archive).folder;
}

void remove_left_staging_folders(const std::filesystem::path& archive) {
  staging_place place = place_of(archive);
  for (const std::string& name : platform::list_directory(place.folder)) {
    if (!name.starts_with(place.prefix) || !random_digits_only(name.substr(place.prefix.size()))) {
      continue;
    }
    std::filesystem::path path = place.folder / platform::path_from_utf8(name);
    if (!platform::own_directory_at(path)) continue;
    try {
      empty_and_remove(path);
    } catch (const failure&) {
      // What someone put there besides the staged files keeps it; the apply needs it not.
    }
  }
}

void clear_left_staging(const std::filesystem::path& archive, bool dry_run) {
  if (!dry_run) remove_left_staging_folders(archive);
}

}  // namespace arcpatch::patch_file
