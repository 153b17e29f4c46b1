#pragma once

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

// Runs the mode the options chose, with its report for people and, where asked for, its outputs
// for programs. Failures leave as arcpatch::failure.
void run_chosen_mode(const options& chosen, const mode_outputs& out);

}  // namespace arcpatch
