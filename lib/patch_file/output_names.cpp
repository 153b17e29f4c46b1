#include "patch_file/output_names.hpp"

#include "common/failure.hpp"
#include "patch_file/patch_format.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

std::string header_name(const std::filesystem::path& archive, std::size_t max_bytes) {
  std::string name = platform::display_name(archive.filename());
  if (name.size() > max_bytes) name.resize(max_bytes);
  if (printable_utf8(name)) return name;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return name;
}

namespace {

// The path's folder with every link resolved, and its name: two paths of one place compare
// equal, whether or not a file lies there. Empty when the folder cannot be resolved.
std::filesystem::path resolved_place(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  try {
    return platform::real_path(folder.empty() ? "." : folder) / path.filename();
  } catch (const failure&) {
    return {};
  }
}

}  // namespace

bool is_journal_place(const std::filesystem::path& output, const std::filesystem::path& journal) {
  std::filesystem::path place = resolved_place(output);
  return !place.empty() && place == resolved_place(journal);
}

}  // namespace arcpatch::patch_file
