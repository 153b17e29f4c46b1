#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "patch_run/movie_job.hpp"
#include "patch_run/stop_check.hpp"

namespace arcpatch {

// Movies whose data lie over one another are written one after the other, in index order, each
// over its own entry's old data. That gives what writing each alone would give only where they
// agree on every byte they both write; elsewhere the later one would destroy part of the
// earlier one. So each is compared with the earlier ones before anything is written in place.
// Movies can be gigabytes: their files are read again, side by side, through the two halves of
// the copy buffer, and an edit since their first read is caught by the run's recheck of every
// movie, which comes after this.
void refuse_disagreeing_movies(const std::vector<movie_job>& movies, std::span<std::byte> buffer,
                               const stop_check& stop);

}  // namespace arcpatch
