#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patch/write_behind.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// A stretch of the archive's bytes.
struct byte_range {
  std::int64_t offset = 0;
  std::int64_t length = 0;

  friend bool operator==(const byte_range&, const byte_range&) = default;
};

// The write side of a run: every write, truncate and flush of the archive goes through here, and
// this is the one place that knows whether the run is a dry run, which takes the same steps and
// changes nothing.
//
// Appends lie at or past the original end, where nothing refers to them until the table is
// stored, so cutting the archive back undoes them. Overwrites change the original bytes (movie
// data, the table) and are the only writes there; they begin once the run has named every range
// they will cover, when everything they depend on is decided and checked.
class archive_writer {
 public:
  archive_writer(platform::file& archive, std::int64_t original_length, bool dry_run)
      : archive_(archive),
        original_length_(original_length),
        dry_run_(dry_run),
        reached_(original_length) {}

  void append(std::int64_t at, const platform::write_pieces& pieces);
  // The appends are complete and the archive ends at `end`: cuts off what was written past it
  // and makes the appends durable.
  void finish_appends(std::int64_t end);

  // Names the ranges of the original bytes that the overwrites will cover; none may fall outside.
  void plan_overwrites(std::vector<byte_range> ranges);
  void overwrite(std::int64_t at, std::span<const std::byte> data);
  // Makes the overwrites durable.
  void finish_overwrites();

  // Whether an overwrite has been started, so that the original bytes may differ.
  bool overwrote() const { return overwrote_; }
  // Undoes the appends: gives the archive back its original length where a write reached past it.
  void cut_back();

 private:
  void send_on(std::int64_t at, std::int64_t length);

  platform::file& archive_;
  std::int64_t original_length_;
  bool dry_run_;
  std::int64_t reached_;  // how far any write has reached
  std::vector<byte_range> planned_;
  bool overwrote_ = false;
  write_behind write_behind_;
};

}  // namespace arcpatch
