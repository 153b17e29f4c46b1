#pragma once

#include <arcpatch.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace arcpatch {

// "1,234": how the lines for people write counts, sizes and entry indexes.
std::string grouped(std::int64_t number);

// Prints the making of a manifest: one line once it is written.
class manifest_report {
 public:
  explicit manifest_report(std::string archive_name) : archive_name_(std::move(archive_name)) {}

  void told(const arcpatch_event& event) const;

 private:
  std::string archive_name_;
};

// Prints a verify: with several manifests a line for each release; then each entry that differs
// from the closest one, the line that names it and the bytes that no entry points to.
class verify_report {
 public:
  explicit verify_report(bool several) : several_(several) {}

  void told(const arcpatch_event& event);

 private:
  void verified(const arcpatch_event& event) const;

  bool several_;
  // The release's entry count and whether its layout is another, by manifest.
  std::map<std::string, std::pair<std::int64_t, bool>> releases_;
  std::vector<std::int32_t> differing_;
  std::vector<std::int32_t> patched_;  // entries that hold the patch's new data
};

// Prints a status: one line for each patch, with the entries that explain it.
class status_report {
 public:
  void told(const arcpatch_event& event);

 private:
  void patch_told(const arcpatch_event& event);

  // Of the patch being told: its entries' indexes by what they hold, and by the other patch
  // whose data they hold.
  std::map<int, std::vector<std::int32_t>> by_state_;
  std::map<std::string, std::vector<std::int32_t>> by_other_;
};

}  // namespace arcpatch
