#include "cli/revert_report.hpp"

#include "cli/standard_output.hpp"

namespace arcpatch {

void revert_report::entry_refused(const patch_file::patch_entry& entry, const std::string& why) {
  flush_out();
  write_err("arcpatch: " + patch_name_ + ": entry " + std::to_string(entry.index) + " " + why +
            "\n");
}

void revert_report::left_unreferenced(std::int64_t bytes, std::size_t entries) {
  if (entries == 0) return;
  write_out(patch_name_ + ": " + std::to_string(bytes) + " bytes of the new data of " +
            std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
            (dry_run_ ? " would stay" : " stay") + " in " + archive_name_ + ", unreferenced\n");
}

}  // namespace arcpatch
