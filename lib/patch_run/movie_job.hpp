#pragma once

#include "patch_run/block_digests.hpp"
#include "patch_run/placement.hpp"
#include "patch_run/replacement_reader.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// A movie found while the replacements are read, written over its entry's data once everything
// is decided and checked.
struct movie_job {
  replacement source;
  platform::file_identity identity;
  in_place_plan plan;
  block_digests digests;  // of the data as the first read found it
};

// The movie's file opened again; refused when it is no longer the file that was first read.
replacement_reader open_unchanged(const movie_job& movie);

}  // namespace arcpatch
