// Changes a file in known ways, right and wrong, for the power-cut harness to judge: it must find
// the crash states that the wrong ways leave and pass the right one, or it proves nothing about
// arcpatch. What each way writes is the old bytes inverted.
//
//   sample_writer overwrite FILE OFFSET LENGTH  rewrites LENGTH bytes at OFFSET in place, then
//                                               flushes: a power cut can tear it
//   sample_writer no-flush FILE                 appends and never flushes
//   sample_writer wrong-flush FILE              rewrites FILE in place and flushes another file
//   sample_writer replace FILE                  writes FILE.new, flushes it, renames it over FILE
//                                               and flushes the folder
//   sample_writer replace-unflushed FILE        the same without flushing FILE.new
//   sample_writer every-call FILE               makes each kind of call the recorder knows, on
//                                               FILE and on files of its own
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sample_writer: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

int open_or_fail(const char* path, int flags) {
  int fd = ::open(path, flags | O_CLOEXEC, 0644);
  check(fd >= 0, path);
  return fd;
}

std::vector<char> read_all(const char* path) {
  int fd = open_or_fail(path, O_RDONLY);
  struct stat st {};
  check(::fstat(fd, &st) == 0, path);
  std::vector<char> data(static_cast<std::size_t>(st.st_size));
  check(::pread(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size()), path);
  ::close(fd);
  return data;
}

std::vector<char> inverted(std::vector<char> data) {
  for (char& c : data) c = static_cast<char>(~c);
  return data;
}

void write_exactly(int fd, const std::vector<char>& data, off_t at, const char* what) {
  check(::pwrite(fd, data.data(), data.size(), at) == static_cast<ssize_t>(data.size()), what);
}

void overwrite(const char* path, off_t offset, std::size_t length) {
  std::vector<char> old = read_all(path);
  check(offset >= 0 && static_cast<std::size_t>(offset) + length <= old.size(), "range");
  std::vector<char> part(old.begin() + offset, old.begin() + offset + static_cast<off_t>(length));
  int fd = open_or_fail(path, O_WRONLY);
  write_exactly(fd, inverted(part), offset, path);
  check(::fdatasync(fd) == 0, path);
  ::close(fd);
}

void append_without_flush(const char* path) {
  std::vector<char> old = read_all(path);
  int fd = open_or_fail(path, O_WRONLY | O_APPEND);
  std::vector<char> tail = inverted(old);
  check(::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size()), path);
  ::close(fd);
}

void flush_another(const char* path) {
  std::vector<char> data = inverted(read_all(path));
  int fd = open_or_fail(path, O_WRONLY);
  write_exactly(fd, data, 0, path);
  ::close(fd);
  std::string log = std::string(path) + ".log";
  int other = open_or_fail(log.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  check(::write(other, "done\n", 5) == 5, log);
  check(::fsync(other) == 0, log);
  ::close(other);
}

void replace(const char* path, bool flush_the_copy) {
  std::vector<char> data = inverted(read_all(path));
  std::string copy = std::string(path) + ".new";
  int fd = open_or_fail(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  write_exactly(fd, data, 0, copy.c_str());
  if (flush_the_copy) check(::fsync(fd) == 0, copy);
  ::close(fd);
  check(::rename(copy.c_str(), path) == 0, "rename");
  int folder = open_or_fail(".", O_RDONLY | O_DIRECTORY);
  check(::fsync(folder) == 0, "the folder");
  ::close(folder);
}

// The order and the numbers here are what the recorder test expects to read back.
void every_call(const char* path) {
  int log = open_or_fail("log.txt", O_WRONLY | O_CREAT | O_APPEND);
  check(::write(log, "first ", 6) == 6, "write");
  check(::write(log, "second", 6) == 6, "write");
  check(::pwrite(log, "!", 1, 0) == 1, "pwrite");  // Linux appends it all the same

  int folder = open_or_fail(".", O_RDONLY | O_DIRECTORY);
  int data = ::openat(folder, "data.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(data >= 0, "openat");
  check(::lseek(data, 100, SEEK_SET) == 100, "lseek");
  check(::write(data, "0123456789", 10) == 10, "write");
  char a[] = "abc", b[] = "defgh";
  iovec two[] = {{a, 3}, {b, 5}};
  check(::writev(data, two, 2) == 8, "writev");
  check(::pwritev(data, two, 2, 4096) == 8, "pwritev");
  check(::ftruncate(data, 2000) == 0, "ftruncate");
  check(::fallocate(data, 0, 1000, 2000) == 0, "fallocate");
  check(::fdatasync(data) == 0, "fdatasync");
  ::close(open_or_fail("data.bin", O_RDWR | O_CREAT));
  check(::link("data.bin", "data.link") == 0, "link");
  check(::rename("data.link", "moved.bin") == 0, "rename");
  check(::pwrite(data, "shared", 6, 0) == 6, "pwrite");  // seen through both names
  check(::renameat2(AT_FDCWD, "log.txt", AT_FDCWD, "moved.bin", RENAME_EXCHANGE) == 0, "renameat2");
  check(::unlink("data.bin") == 0, "unlink");
  check(::fsync(data) == 0, "fsync");

  int given = open_or_fail(path, O_WRONLY | O_TRUNC);
  check(::write(given, "short", 5) == 5, "write");
  int made = ::creat("made.txt", 0644);
  check(made >= 0, "creat");
  check(::remove("made.txt") == 0, "remove");
  int gone = open_or_fail("out.txt", O_WRONLY | O_CREAT);
  check(::write(gone, "gone", 4) == 4, "write");
  check(::rename("out.txt", "../edits/out.txt") == 0, "rename out");
  int outside = open_or_fail("../edits/outside.txt", O_WRONLY | O_CREAT);
  check(::write(outside, "not here", 8) == 8, "write outside");
  check(::linkat(folder, "moved.bin", folder, "spare.bin", 0) == 0, "linkat");
  check(::unlinkat(folder, "spare.bin", 0) == 0, "unlinkat");
  check(::fsync(folder) == 0, "fsync of the folder");
  for (int fd : {log, data, given, made, gone, outside, folder}) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string way = argc > 2 ? argv[1] : "";
  if (way == "overwrite" && argc == 5) {
    overwrite(argv[2], std::atol(argv[3]), static_cast<std::size_t>(std::atol(argv[4])));
  } else if (way == "no-flush" && argc == 3) {
    append_without_flush(argv[2]);
  } else if (way == "wrong-flush" && argc == 3) {
    flush_another(argv[2]);
  } else if ((way == "replace" || way == "replace-unflushed") && argc == 3) {
    replace(argv[2], way == "replace");
  } else if (way == "every-call" && argc == 3) {
    every_call(argv[2]);
  } else {
    std::fprintf(stderr,
                 "usage: sample_writer "
                 "overwrite|no-flush|wrong-flush|replace|replace-unflushed|every-call FILE ...\n");
    return 2;
  }
  return 0;
}
