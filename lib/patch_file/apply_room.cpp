/*
 * Works out how much disk space applying a patch takes, and refuses the apply when the space is
 * lacking or an entry's data contradicts its record. plan_room adds up the sizes from the patch's
 * entry table, and check_free_space holds the total against what the file system has free. Because
 * the plan trusts each record's word on placement, placement_claim compares that word with the
 * decoded data.
 */
#include "patch_file/apply_room.hpp"

#include "archive/replacement_name.hpp"
#include "common/failure.hpp"
#include "patch_run/placement.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

apply_room plan_room(const std::vector<patch_entry>& entries,
                     const std::vector<entry_verdict>& verdicts, const archive_layout& layout,
                     std::int64_t length, const std::string& patch_name) {
  apply_room room;
  std::int64_t end = length;
  // `verdicts` runs parallel to `entries` and must be at least as long. Entries with another
  // verdict take no room.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const patch_entry& entry = entries[i];
    if (verdicts[i] != entry_verdict::apply) continue;
    room.staged += entry.new_size;
    // Counts the new size a second time, for the journal, and leaves `end` alone: a 500-byte entry
    // adds 500 to `staged` and 500 to `journaled`.
    if (entry.in_place) {
      room.journaled += entry.new_size;
      continue;
    }
    auto plan = plan_append(end, entry.new_size);
    if (!plan) {
      throw failure(patch_name + ":" + replacement_name(entry.index),
                    past_offset_limit(entry.new_size, end));
    }
    // Each plan starts from the end of the one before, so gaps left by alignment count in
    // `appended`. With a length of 1000 and 300 bytes planned from 1024 to 1324, it is 324 while
    // `staged` is 300.
    end = plan->new_end;
  }
  room.appended = end - length;
  // The stretches of the table that the run rewrites, at most all of it.
  room.journaled += layout.table_bytes();
  return room;
}

// Call only after all of the entry's data has been fed: before that a marker still to come would
// read as a mismatch.
void placement_claim::check(const std::string& patch_name) const {
  if (scanner_.found() == entry_.in_place) return;
  std::string entry = "entry " + std::to_string(entry_.index) + ": ";
  throw failure(patch_name,
                entry_.in_place
                    ? entry +
                          "its record says it goes in place, but its decoded new data holds "
                          "no movie marker"
                    : entry +
                          "its decoded new data holds a movie marker, but its record says "
                          "it is appended",
                {entry_.index});
}

void check_free_space(const apply_room& room, const std::filesystem::path& folder,
                      const std::string& patch_name, const std::string& archive_name) {
  std::optional<std::int64_t> free = platform::free_space(folder);
  // Room exactly equal to the free space is enough, and an unknown amount passes.
  if (!free || *free >= room.total()) return;
  throw failure(patch_name, "applying it needs " + std::to_string(room.total()) +
                                " bytes on the file system of " + archive_name + ", which has " +
                                std::to_string(*free) + " free: " + std::to_string(room.staged) +
                                " for the decoded new data while it is staged, " +
                                std::to_string(room.appended) + " appended to the archive and " +
                                std::to_string(room.journaled) + " kept by the journal; " +
                                archive_name + " is unchanged");
}

}  // namespace arcpatch::patch_file
