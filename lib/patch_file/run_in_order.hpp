#pragma once

#include <deque>
#include <functional>
#include <future>

namespace arcpatch::patch_file {

// Runs `task(i)` for i from 0 to count - 1 on up to `workers` threads and hands each result to
// `consume` in the order of i, holding at most `workers` results at a time. The futures of
// std::async wait for their task when they are destroyed, so a failure in one
// task or in `consume` returns only once every task started has ended: none outlives what it
// reads.
template <typename Result>
void run_in_order(std::size_t count, unsigned workers,
                  const std::function<Result(std::size_t)>& task,
                  const std::function<void(Result&)>& consume) {
  std::deque<std::future<Result>> running;
  auto take_first = [&] {
    Result result = running.front().get();
    running.pop_front();
    consume(result);
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (running.size() >= workers) take_first();
    running.push_back(std::async(std::launch::async, task, i));
  }
  while (!running.empty()) take_first();
}

}  // namespace arcpatch::patch_file
