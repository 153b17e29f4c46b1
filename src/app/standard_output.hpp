#pragma once

#include <string>

#include "common/failure.hpp"

namespace arcpatch {

// Standard output as the tool writes it. The first error that a write or a flush met is kept,
// since the C library's error flag does not say which error it was.
void write_out(const std::string& text);

// Flushes standard output; returns the first error met on it so far, or 0.
int flush_out();

// The failure that says standard output could not be written, for that error.
failure output_failure(int error);

}  // namespace arcpatch
