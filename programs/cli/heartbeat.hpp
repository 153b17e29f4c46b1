#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace arcpatch {

// A thread of its own that calls `beat` every `interval` until it is destroyed, so that
// something happens on time even while the run's thread waits in one long call (a flush of
// gigabytes, a read of a slow disk). Stop signals still go to the run's thread, and a beat's
// writes to a standard stream never hold the process after a stop (process::enter_helper_thread).
// Destroying it ends the thread and waits for it: no beat runs once it is gone.
class heartbeat {
 public:
  // Throws arcpatch::cli_failure when no thread can be started.
  heartbeat(std::chrono::milliseconds interval, std::function<void()> beat);
  ~heartbeat();
  heartbeat(const heartbeat&) = delete;
  heartbeat& operator=(const heartbeat&) = delete;

 private:
  void run();

  std::chrono::milliseconds interval_;
  std::function<void()> beat_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace arcpatch
