#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_layout.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/movie_marker.hpp"

namespace arcpatch::patch_file {

// What an apply writes to the archive's file system, as the patch's entry table gives it before
// anything is decoded.
struct apply_room {
  std::int64_t staged = 0;     // the decoded new data, in the staging folder while the run goes
  std::int64_t appended = 0;   // what the archive grows by
  std::int64_t journaled = 0;  // the old bytes that the journal keeps of what goes in place

  std::int64_t total() const { return staged + appended + journaled; }
};

// Places the entries that `verdicts` apply as the run will: each appended one after the
// archive's `length` bytes, in index order on 256-byte boundaries, each movie over its old
// data. Refuses, as the run would and with its words, the first appended entry that would take
// the archive to 2 GiB; `patch_name` names the patch as the run's messages do.
apply_room plan_room(const std::vector<patch_entry>& entries,
                     const std::vector<entry_verdict>& verdicts, const archive_layout& layout,
                     std::int64_t length, const std::string& patch_name);

// Watches an entry's new data as it is decoded for the placement that plan_room took from its
// record: the run places data by the movie marker in it, so a record that says otherwise is
// refused once the data has been seen whole.
class placement_claim {
 public:
  explicit placement_claim(const patch_entry& entry) : entry_(entry), scanner_(entry.new_size) {}

  void feed(std::span<const std::byte> piece) { scanner_.feed(piece); }
  void check(const std::string& patch_name) const;

 private:
  const patch_entry& entry_;
  movie_marker_scanner scanner_;
};

// Refuses, with the archive unchanged, an apply whose room the file system of the folder where
// the staging folder and the journal go does not have. Where the system does not say how much
// is free, the apply goes ahead and finds out as it writes.
void check_free_space(const apply_room& room, const std::filesystem::path& folder,
                      const std::string& patch_name, const std::string& archive_name);

}  // namespace arcpatch::patch_file
