#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patch/block_digests.hpp"
#include "patch/placement.hpp"
#include "patch/replacement_reader.hpp"
#include "patch/replacements.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// A movie found while the replacements are read, written over its entry's data once everything
// is decided and checked.
struct movie_job {
  replacement source;
  platform::file_identity identity;
  in_place_plan plan;
  block_digests digests;  // of the data as the first read found it, by the archive's sectors
};

// The movie's file opened again; refused when it is no longer the file that was first read.
replacement_reader open_unchanged(const movie_job& movie);

// The digests of the blocks of the movie's range that the journal keeps, where `cuts` are the
// ends of other ranges inside it (see journal_blocks.hpp). Most blocks are whole sectors, whose
// digests the first read took; a sector that a cut splits is read again from the movie's file,
// checked against that first read, and digested part by part.
std::vector<std::uint64_t> journal_blocks(const movie_job& movie,
                                          std::span<const std::int64_t> cuts);

}  // namespace arcpatch
