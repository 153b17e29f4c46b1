/*
 * Works out from an archive's own records which files an extraction must write, and reads what a
 * directory really holds into the same map of names to bytes, so that a test can compare the two
 * directly. by_index turns such a map into one keyed by entry number.
 */
#include "support/extract_model.hpp"

#include <algorithm>

namespace arcpatch::testing {

file_set expected_extraction(const bytes& archive, const std::vector<std::int32_t>& indexes) {
  std::vector<std::int32_t> wanted = indexes;
  if (wanted.empty()) {
    // The archive opens with its entry count, lowest byte first: 08 00 00 00 gives 8, so entries 0
    // to 7 are wanted.
    auto count = static_cast<std::int32_t>(std::to_integer<std::uint32_t>(archive[0]) |
                                           std::to_integer<std::uint32_t>(archive[1]) << 8 |
                                           std::to_integer<std::uint32_t>(archive[2]) << 16 |
                                           std::to_integer<std::uint32_t>(archive[3]) << 24);
    for (std::int32_t i = 0; i < count; ++i) wanted.push_back(i);
  }
  file_set files;
  for (std::int32_t index : wanted) {
    record_spec record = record_at(archive, index);
    auto from = archive.begin() + record.offset;
    files[raw_name(index)] = bytes(from, from + record.size);
  }
  return files;
}

file_set directory_contents(const std::filesystem::path& directory) {
  file_set files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      files[name + "/"] = {};
    } else {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

std::vector<std::string> run_files_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // A search back from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(".arcpatch-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::int32_t, bytes> by_index(const file_set& files) {
  std::map<std::int32_t, bytes> indexed;
  // A name must begin with its index: 00012 gives 12, and stoi throws when no number leads.
  for (const auto& [name, data] : files) indexed[std::stoi(name.substr(0, 5))] = data;
  return indexed;
}

}  // namespace arcpatch::testing
