#pragma once

#include <arcpatch.hpp>

#include <optional>
#include <string>

#include "cli/json/progress_lines.hpp"
#include "cli/options.hpp"
#include "json_document/document.hpp"

namespace arcpatch {

// Where a mode's outputs for programs go: the document of --json and the lines of
// --progress=json, each null when not asked for.
struct mode_outputs {
  json::document* document = nullptr;
  json_progress* lines = nullptr;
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

// Runs the mode the options chose, with its report for people and, where asked for, its outputs
// for programs. A mode run through the library gives its failure in the result, said already;
// the others' failures leave as arcpatch::failure, and their result has no document.
mode_result run_chosen_mode(const options& chosen, const mode_outputs& out);

}  // namespace arcpatch
