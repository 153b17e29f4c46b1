/*
 * Takes both locks on one descriptor in the constructor and gives both up by closing it in the
 * destructor.
 */
#include "support/archive_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace arcpatch::testing {

archive_lock_holder::archive_lock_holder(const std::filesystem::path& archive)
    : fd_(::open(archive.c_str(), O_RDWR | O_CLOEXEC)) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::fcntl(fd_, F_SETLK, &whole) != 0) {
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot lock " + archive.string() + " as another run would");
  }
}

archive_lock_holder::~archive_lock_holder() { ::close(fd_); }

}  // namespace arcpatch::testing
