/*
 * Calls a function at a fixed interval on its own thread, which waits on a condition variable so
 * that the destructor can cut the wait short.
 */
#include "cli/heartbeat.hpp"

#include <new>
#include <system_error>

#include "process/cli_failure.hpp"
#include "process/process.hpp"

namespace arcpatch {

heartbeat::heartbeat(std::chrono::milliseconds interval, std::function<void()> beat)
    : interval_(interval), beat_(std::move(beat)) {
  try {
    process::start_helper_thread([this] {
      thread_ = std::thread([this] {
        process::enter_helper_thread();
        run();
      });
    });
  } catch (const std::system_error& error) {
    throw cli_failure(
        "", std::string("cannot start the thread of the progress lines: ") + error.what());
  }
}

heartbeat::~heartbeat() {
  {
    // Set under the lock, the flag cannot slip in between the thread's check and its sleep, where
    // the notification would be lost.
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void heartbeat::run() {
  std::unique_lock<std::mutex> held(lock_);
  while (!wake_.wait_for(held, interval_, [this] { return ending_; })) {
    // A slow beat must not hold the lock; the destructor's join still waits for it to end.
    held.unlock();
    // Out of memory for one line, the thread goes on: the next beat tries again.
    try {
      beat_();
    } catch (const std::bad_alloc&) {
    }
    held.lock();
  }
}

}  // namespace arcpatch
