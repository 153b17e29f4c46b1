#pragma once

#include <functional>
#include <utility>

#include "common/failure.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// Throws the failure of a run stopped by a signal when `stop_requested` (which may be empty)
// gives one; `archive` names the archive in the failure.
inline void stop_if_requested(const std::function<int()>& stop_requested,
                              const platform::file& archive) {
  if (!stop_requested) return;
  if (int signal = stop_requested()) throw failure::interrupted(archive.name(), signal);
}

// Asked at each point where the run can still stop and undo everything.
class stop_check {
 public:
  // `stop_requested` gives the number of a signal that asks the run to stop, or 0 to go on; the
  // archive, whose name the failure gives, must outlive the check.
  stop_check(std::function<int()> stop_requested, const platform::file& archive)
      : stop_requested_(std::move(stop_requested)), archive_(archive) {}

  void if_requested() const { stop_if_requested(stop_requested_, archive_); }

 private:
  std::function<int()> stop_requested_;
  const platform::file& archive_;
};

}  // namespace arcpatch
