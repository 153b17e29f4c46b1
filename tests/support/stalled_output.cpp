/*
 * Provides output that blocks, and a way to see a process blocked on it. The pipe is filled
 * through a short-lived non-blocking writer while reader_ stays open, so that later writers wait
 * instead of failing for lack of a reader. A test can then poll /proc until the process sits in
 * its write, and many_small_edits supplies the input that makes a run print a lot.
 */
#include "support/stalled_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_model.hpp"

namespace arcpatch::testing {

stalled_pipe::stalled_pipe(const std::filesystem::path& path, std::size_t room) : path_(path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // The reading end has to come first: a non-blocking open for writing fails with ENXIO while no
  // reader has the FIFO open.
  reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ < 0 || filler < 0) throw std::runtime_error("cannot open the pipe");
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  // Only EAGAIN means full. errno is read before close, which could change it.
  bool full = errno == EAGAIN;
  ::close(filler);
  if (!full) throw std::runtime_error("the pipe could not be filled");
  std::string taken(room, '\0');
  if (room > 0 && ::read(reader_, taken.data(), room) != static_cast<ssize_t>(room)) {
    throw std::runtime_error("cannot make room in the pipe");
  }
}

void stalled_pipe::fill() {
  int filler = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (filler < 0) throw std::runtime_error("cannot open the pipe");
  const std::string block(4096, 'x');
  // Linux takes a write of up to 4096 bytes whole or not at all, so a full-block write fails while
  // smaller gaps remain. Halving down to 1 byte fills those too.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(filler, block.data(), size) > 0) {
    }
  }
  ::close(filler);
}

stalled_pipe::~stalled_pipe() {
  ::close(reader_);
  std::filesystem::remove(path_);
}

namespace {

bool writing_to(pid_t process, int fd) {
  std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
  long number = -1;
  std::string first_argument;
  // For a process that is not in a system call the line holds no number, so first_argument stays
  // empty and the comparison fails.
  call >> number >> first_argument;
  std::ostringstream descriptor;
  descriptor << "0x" << std::hex << fd;
  return number == SYS_write && first_argument == descriptor.str();
}

}  // namespace

bool waits_writing_to(pid_t process, int fd) {
  auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!writing_to(process, fd)) {
    if (std::chrono::steady_clock::now() > give_up_at) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

small_edits many_small_edits() {
  constexpr std::int32_t ENTRIES = 2000;
  std::vector<record_spec> records;
  // The entries' data starts at 4 + 16 * 2000 = 32004 and advances 8 bytes per entry. The last
  // begins at 47996 and ends at 48004, which is the 4 + 24 * 2000 given to make_archive. Each
  // replacement has 9 bytes, one more than that spacing.
  for (std::int32_t i = 0; i < ENTRIES; ++i)
    records.push_back(
        {8, static_cast<std::int32_t>(4 + 16 * ENTRIES + 8 * i), static_cast<std::uint32_t>(i)});
  small_edits made{make_archive(records, 4 + 24 * ENTRIES), {}};
  for (std::int32_t i = 0; i < ENTRIES; ++i) made.edits[i] = pattern(9, static_cast<unsigned>(i));
  return made;
}

}  // namespace arcpatch::testing
