#include "package/staging_folder.hpp"

#include "common/failure.hpp"
#include "platform/temporary_names.hpp"

namespace arcpatch::package {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& archive) {
  std::filesystem::path parent = archive.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The archive's name is part of it, so that applies to other archives in the same folder keep
// their own.
std::string prefix_of(const std::filesystem::path& archive) {
  std::string prefix = ".";
  prefix += platform::display_name(archive.filename());
  prefix += ".apply-";
  return prefix;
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

staging_folder::staging_folder(const std::filesystem::path& archive)
    : path_(platform::create_private_directory(folder_of(archive), prefix_of(archive))) {}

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

void remove_left_staging_folders(const std::filesystem::path& archive) {
  std::filesystem::path folder = folder_of(archive);
  std::string prefix = prefix_of(archive);
  for (const std::string& name : platform::list_directory(folder)) {
    if (!name.starts_with(prefix) || !random_digits_only(name.substr(prefix.size()))) continue;
    std::filesystem::path path = folder / platform::path_from_utf8(name);
    if (!platform::own_directory_at(path)) continue;
    try {
      empty_and_remove(path);
    } catch (const failure&) {
      // What someone put there besides the staged files keeps it; the apply needs it not.
    }
  }
}

}  // namespace arcpatch::package
