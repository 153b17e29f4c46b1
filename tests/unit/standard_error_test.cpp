#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/standard_output.hpp"

namespace arcpatch {
namespace {

// Standard error sent into a pipe for as long as it lives, and what came out of the pipe.
class captured_standard_error {
 public:
  captured_standard_error() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_end_ = ends[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    // A slow reader, so that a long write waits for room in the pipe part of the way.
    reader_ = std::thread([this] {
      char piece[4096];
      for (ssize_t got; (got = ::read(read_end_, piece, sizeof piece)) > 0;) {
        taken_.append(piece, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  // What came through, once standard error is back where it was.
  std::string end() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    reader_.join();
    ::close(read_end_);
    return taken_;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::string taken_;
};

// The run's thread and the heartbeat's write there at once: each text comes out whole, even one
// far longer than the pipe takes in one go, which the system alone would let the other's bytes
// into.
TEST(StandardError, WritesFromTwoThreadsNeverInterleave) {
  constexpr std::size_t LENGTH = 200000;
  constexpr int WRITES = 6;
  captured_standard_error captured;
  auto writer = [](char fill) {
    return std::thread([fill] {
      for (int i = 0; i < WRITES; ++i) write_err(std::string(LENGTH, fill));
    });
  };
  std::thread a = writer('a');
  std::thread b = writer('b');
  a.join();
  b.join();
  std::string text = captured.end();
  ASSERT_EQ(text.size(), 2 * WRITES * LENGTH);
  for (std::size_t at = 0; at < text.size(); at += LENGTH) {
    EXPECT_EQ(text.substr(at, LENGTH), std::string(LENGTH, text[at])) << "a write cut at " << at;
  }
}

}  // namespace
}  // namespace arcpatch
