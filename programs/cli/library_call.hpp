#pragma once

#include <arcpatch.hpp>

#include <functional>
#include <string>

#include "cli/modes.hpp"

namespace arcpatch {

// Tells the mode's report of an event. A report that must stop the mode (its output failed)
// throws arcpatch::failure, which refuses the mode at an event that lets it stop.
using event_report = std::function<void(const arcpatch_event&)>;

// Runs the request with what every mode of the command line adds: standard output and standard
// error kept out of the mode's files (a stream that is one of them goes to the null device before
// the refusal is said), a caught stop signal as the cancel, the progress lines fed and, when
// `out` has a document, the document asked for. A failure is left for the caller to say.
mode_result run_through_library(client::request& request, const mode_outputs& out,
                                const event_report& report);

// Prints the one line that explains a failure of the library's, on standard error.
void print_failure(const client::failure& failed);

}  // namespace arcpatch
