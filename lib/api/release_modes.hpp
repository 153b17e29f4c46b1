#pragma once

#include "api/call_events.hpp"
#include "api/request.hpp"
#include "json_document/document.hpp"

// The modes that look at what an archive is: make manifest, verify and status. Each tells its
// events once its reading is done, and records its keys in the document when one is asked for.
namespace arcpatch::api {

void make_manifest(const arcpatch_request& request, call_events& call, json::document* document);
void verify(const arcpatch_request& request, call_events& call, json::document* document);
void status(const arcpatch_request& request, call_events& call, json::document* document);

}  // namespace arcpatch::api
