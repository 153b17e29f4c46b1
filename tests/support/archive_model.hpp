#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace arcpatch::testing {

struct record_spec {
  std::int32_t size = 0;
  std::int32_t offset = 0;
  std::uint32_t opaque = 0;
};

// An archive with these records, a skip block of recognisable bytes, and a data area of pattern
// bytes up to `length` (which must leave room for the header and table).
bytes make_archive(const std::vector<record_spec>& records, std::size_t length);

// Four entries of 8 bytes but entry 2, which has 64 bytes of data at 100: room for a movie. The
// archive is `length` bytes long.
bytes four_small_entries(std::size_t length = 700);

// `length` pattern bytes whose first four (as many of them as there are) hold `count` as the
// entry count, whatever that makes of the rest: a header for the tool to refuse.
bytes with_entry_count(std::uint32_t count, std::size_t length);

// The record `index` of an archive's bytes.
record_spec record_at(const bytes& archive, std::int32_t index);
// The data that record `index` of an archive's bytes points to.
bytes entry_data(const bytes& archive, std::int32_t index);
// Writes record `index` into an archive's bytes, as another tool editing the table would.
void set_record(bytes& archive, std::int32_t index, const record_spec& record);

// Whether `data` is a movie: it holds ENIC starting anywhere from its first byte to five bytes
// before its end. Found with a plain search, apart from the tool's scanner.
bool is_movie(const bytes& data);

// The file name the tool looks for as entry `index`'s replacement: "00042.raw" for 42.
std::string raw_name(std::int32_t index);

// What a patch run must make of `archive` given the replacements by index: the single pass that
// appends byte by byte, kept as plain as possible to check the tool against.
bytes expected_patch(bytes archive, const std::map<std::int32_t, bytes>& replacements);

// Two movie replacements that disagree on a byte they are both written to.
struct movie_conflict {
  std::int32_t later = 0;    // the entry whose data would be written over the other's
  std::int32_t earlier = 0;  // the last entry before it in index order whose movie lies there
  std::int64_t offset = 0;   // the byte of the archive
};

// The first such conflict among the movies of `replacements`, written one after the other in
// index order: the first entry whose data differs at some byte from what an earlier movie put
// there, at the lowest such byte. Empty when every byte that two movies share is the same in
// both. Only the bytes each movie holds count, not the rest of its entry's old data.
std::optional<movie_conflict> first_movie_conflict(
    const bytes& archive, const std::map<std::int32_t, bytes>& replacements);

// The replacements that a run with --skip-unchanged puts in: all but those that hold their
// entry's data already, byte for byte, where the record's data lies inside the data area and no
// other replaced entry's record covers a byte of it.
std::map<std::int32_t, bytes> changed_only(const bytes& archive,
                                           const std::map<std::int32_t, bytes>& replacements);

}  // namespace arcpatch::testing
