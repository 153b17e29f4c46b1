#pragma once

#include <arcpatch.hpp>

#include <functional>
#include <optional>
#include <string>

#include "cli/modes.hpp"

namespace arcpatch {

// Tells the mode's report of an event. A report that must stop the mode (its output failed)
// throws arcpatch::cli_failure, which refuses the mode at an event that lets it stop.
using event_report = std::function<void(const arcpatch_event&)>;

// A refusal of the command line's own, said in place of the mode's: a patch file given where an
// archive goes.
struct own_refusal {
  std::string file;
  std::string message;
};

// Runs the request with what every mode of the command line adds. Standard output and standard
// error are kept out of the mode's files: both are looked at before anything is written, and a
// stream that is one of them goes to the null device before the refusal is said. Then the
// progress lines start (`out.started`), `refused` is said in place of the mode when given, and
// the mode runs with a caught stop signal as its cancel, the progress lines fed and, when
// `out.document`, the document asked for. A failure is left for the caller to say.
mode_result run_through_library(client::request& request, const mode_outputs& out,
                                const event_report& report,
                                const std::optional<own_refusal>& refused);

// Standard output and standard error, as the library takes them to keep out of a mode's files.
void keep_standard_streams_out(client::request& request);

// Sends each standard stream that the failure says is a file of the mode to the null device.
void give_up_kept_out_streams(const client::failure& failed);

// Prints the one line that explains a failure of the library's, on standard error.
void print_failure(const client::failure& failed);

}  // namespace arcpatch
