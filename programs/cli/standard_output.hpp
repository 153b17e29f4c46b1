#pragma once

#include <string>

#include "process/cli_failure.hpp"

namespace arcpatch {

// Standard output as the tool writes it: gathered into large writes, or a line at a time on a
// terminal, where a person reads each as it comes. The first error met is kept, and nothing more
// is written after it: a stream that failed, or that was given up when a stop signal came while
// it waited for its reader, would only fail again or wait again.
void write_out(const std::string& text);

// Writes out what is gathered; returns the first error met on standard output so far, or 0.
int flush_out();

// Throws when standard output could not be written: cli_failure::interrupted, naming the archive as
// `archive_name`, when a write was given up for a stop signal, else the failure that says why.
// For a document, its opening is written first, once: a full disk must refuse a mode that is
// about to change something with --json as it does without, while nothing has changed. Also
// for a document, when standard output is a pipe whose reader has gone.
void check_output(const std::string& archive_name);

// From now on standard output takes only the one document of --json, written at the end: what
// write_out is given, the lines for people, is left out. `opening` is how every document of the
// mode begins, which check_output may write ahead.
void keep_output_for_document(const std::string& opening);

// Writes the document, or what is left of it once its opening is out; gives 0, or the error that
// stopped it now or earlier, when nothing more is written.
int write_document(const std::string& text);

// The failure that says standard output could not be written, for that error.
cli_failure output_failure(int error, const std::string& archive_name);

// Writes a message or a progress line on standard error, at once, in one write; gives 0 or the
// error that stopped it. The run's thread and the heartbeat of the progress lines both write
// there: one write is made at a time, so that their bytes never interleave.
int write_err(const std::string& text);

}  // namespace arcpatch
