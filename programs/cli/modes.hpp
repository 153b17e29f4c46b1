#pragma once

#include <arcpatch.hpp>

#include <functional>
#include <optional>
#include <string>

#include "cli/json/progress_lines.hpp"
#include "cli/options.hpp"

namespace arcpatch {

// What a mode needs of the command line beside its report: whether --json asked for the
// document, the lines of --progress=json (null when not asked for), and what starts them once
// the standard streams are checked: the first line and, when the mode is to run, the heartbeat,
// which may throw arcpatch::cli_failure.
struct mode_outputs {
  bool document = false;
  json_progress* lines = nullptr;
  std::function<void(bool mode_runs)> started;
};

// What a mode run through the library leaves the command line: its status, its failure (said
// already on standard error), and with --json its document and whether it planned a change that
// stands once it succeeds.
struct mode_result {
  int status = ARCPATCH_DONE;
  std::optional<client::failure> failed;
  std::optional<std::string> document;
  bool changes = false;
};

// The library's name of a mode of the command line.
arcpatch_mode library_mode(cli_mode mode);

// Runs the mode the options chose through the library, with its report for people and, where
// asked for, its outputs for programs; its failure is said before this returns. Throws
// std::bad_alloc when memory runs out before the call.
mode_result run_chosen_mode(const options& chosen, const mode_outputs& out);

}  // namespace arcpatch
