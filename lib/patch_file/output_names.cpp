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

std::filesystem::path resolved_place(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  try {
    return platform::real_path(folder.empty() ? "." : folder) / path.filename();
  } catch (const failure&) {
    return {};
  }
}

}  // namespace arcpatch::patch_file
