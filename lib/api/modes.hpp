#pragma once

#include <optional>

#include "api/call_events.hpp"
#include "api/request.hpp"
#include "common/run_mode.hpp"
#include "json_document/document.hpp"

namespace arcpatch::api {

// The mode of an arcpatch_mode's number; none for a number this library does not know.
std::optional<run_mode> mode_of(int mode);

// The mode the request asks for; none for a number this library does not know.
std::optional<run_mode> mode_of(const arcpatch_request& request);

// Runs the request's mode with the settings it carries, telling `call` as it goes and, when
// `document` is given, recording the mode in it as the command line's --json does. Failures leave
// as arcpatch::failure; a request that lacks what its mode needs is a bad request.
void run_mode_of(const arcpatch_request& request, call_events& call, json::document* document);

// The request's document, as it is before the mode runs.
json::document document_of(const arcpatch_request& request);

}  // namespace arcpatch::api
