#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_model.hpp"

#include "support/temp_dir.hpp"

namespace arcpatch::testing {

// What is wrong with `after` as a compaction of `before`, by the promises of the manual alone;
// empty when nothing is:
// - the header, the skip block, every record's size and opaque word are as they were, and so is
//   the offset of every record whose data lies outside the data area;
// - every other entry holds its data byte for byte, in the same order in the data area, and an
//   offset on a multiple of 2^k (k up to 11) stays on one;
// - records whose data overlapped still lie the same distance apart;
// - the archive ends where the last data any record points to ends, and every stretch of the
//   data area that no record points to is padding: shorter than the alignment of the data after
//   it, unless that data belongs to a record that lies partly outside the data area, which
//   stays where it is.
std::string compaction_faults(const bytes& before, const bytes& after);

// An archive with these records whose data area, up to `length`, holds `noise` from `seed`: no
// stretch of it matches another, so that data moved to the wrong place never passes for right.
bytes noisy_archive(const std::vector<record_spec>& records, std::size_t length, unsigned seed);

// Records laid one after the other in index order: each of (gap, size) lies `gap` bytes after
// the end of the one before, the first after the data area's start.
std::vector<record_spec> spaced(const std::vector<std::pair<std::int32_t, std::int32_t>>& layout);

// `length` bytes that repeat nowhere, from `seed`: data no shift of itself matches.
bytes noise(std::size_t length, unsigned seed);

}  // namespace arcpatch::testing
