#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "patch_file/entry_scan.hpp"
#include "patch_file/frame_coder.hpp"
#include "patch_file/patch_format.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

// One frame of the patch to be coded: which data it holds and what it may be coded against.
struct planned_frame {
  frame_kind kind = frame_kind::new_data;
  std::vector<std::uint32_t> members;  // for a solid frame, the entries it holds
  std::uint32_t entry = 0;             // otherwise the one entry, by its place in the table
  std::int64_t offset = 0;             // and the stretch of its data
  std::int64_t size = 0;
  // Whether a reference is worth its cost, where a trial has decided that already.
  std::optional<bool> with_reference;
  // For a patch made for several releases: which of the entry's old data a frame of its own is
  // for (see changed_entry::variants).
  std::uint8_t variant = 0;
};

struct coded_frame_bytes {
  frame_record_fields record;
  std::vector<std::byte> coded;
  std::vector<std::byte> content;  // what it decodes to
};

// The data that frames are made of, read for the workers that code them side by side: old data
// from the archive, new data from the replacement files, each checked to be the file the scan
// read.
class frame_sources {
 public:
  frame_sources(platform::file& archive, const std::vector<changed_entry>& entries)
      : archive_(archive), entries_(entries) {}

  // Of the entry's old data of `variant`: 0 the archive's, else another release's.
  std::vector<std::byte> old_data(std::uint32_t entry, std::int64_t offset, std::int64_t size,
                                  std::uint8_t variant = 0);
  std::int64_t old_size(std::uint32_t entry, std::uint8_t variant) const;
  std::vector<std::byte> new_data(std::uint32_t entry, std::int64_t offset,
                                  std::int64_t size) const;
  // Refuses a replacement file that is no longer as the scan found it.
  void check_unchanged(std::uint32_t entry) const;

 private:
  platform::file& archive_;
  std::mutex archive_reads_;
  const std::vector<changed_entry>& entries_;
};

// How each changed entry is coded, in the order the patch holds its frames: an entry of up to
// 1 MiB goes into the solid stream unless a trial shows that its old data makes it much smaller;
// a larger one is cut into frames of 4 MiB, each coded against 8 MiB of its old data around the
// same place where that is smaller. An in-place entry's overwritten old data follows, coded
// against its new data, when `with_overwritten_data`. The trials run on `workers` threads. Marks
// the solid entries.
std::vector<planned_frame> plan_frames(std::vector<changed_entry>& entries, frame_sources& sources,
                                       unsigned workers, bool with_overwritten_data,
                                       const std::string& patch_name,
                                       const std::function<void()>& stop_if_requested);

// The stretch of a reference of `length` bytes to code the stretch [offset, offset + size) of
// a target against: all of it up to MAX_REFERENCE, else that much around the same place.
std::pair<std::int64_t, std::int64_t> reference_window(std::int64_t offset, std::int64_t size,
                                                       std::int64_t length);

// Codes one planned frame.
coded_frame_bytes code_frame(const planned_frame& plan, const std::vector<changed_entry>& entries,
                             frame_sources& sources, const std::string& patch_name);

}  // namespace arcpatch::patch_file
