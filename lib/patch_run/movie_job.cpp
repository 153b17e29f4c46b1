/*
 * Reopens a movie's source and throws when its file identity differs from the one in the job.
 */
#include "patch_run/movie_job.hpp"

#include "common/failure.hpp"

namespace arcpatch {

replacement_reader open_unchanged(const movie_job& movie) {
  replacement_reader reader(movie.source);
  if (reader.identity() != movie.identity) {
    throw failure(movie.source.name, "changed while the run was going on");
  }
  return reader;
}

}  // namespace arcpatch
