#pragma once

#include <filesystem>

namespace arcpatch::testing {

// The archive locked by the test as another patch run locks it, for as long as the holder lives:
// with flock, as arcpatch locks it, and with a POSIX record lock on the whole file, which is what
// Wine makes of the LockFileEx that arcpatch.exe locks it with.
class archive_lock_holder {
 public:
  explicit archive_lock_holder(const std::filesystem::path& archive);
  ~archive_lock_holder();
  archive_lock_holder(const archive_lock_holder&) = delete;
  archive_lock_holder& operator=(const archive_lock_holder&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace arcpatch::testing
