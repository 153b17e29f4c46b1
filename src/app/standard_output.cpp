/*
 * Writes text to standard output and remembers the first errno met, so that callers can check
 * once, at the flush.
 */
#include "app/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace arcpatch {
namespace {

int first_error = 0;

void note_error() {
  if (first_error == 0) first_error = errno;
}

}  // namespace

void write_out(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF) note_error();
}

int flush_out() {
  // Output is buffered, so a full disk may show only here.
  if (std::fflush(stdout) != 0) note_error();
  return first_error;
}

failure output_failure(int error) {
  return failure("standard output", std::string("cannot write: ") + std::strerror(error));
}

}  // namespace arcpatch
