# The C API's sources (include/arcpatch.h), part of the library, with the rooms that only it and
# the command line share: the listing of a file of either kind and the JSON document.
set(ARCPATCH_API_SOURCES
  lib/api/call_events.cpp
  lib/api/file_kind.cpp
  lib/api/keep_out.cpp
  lib/api/kept_events.cpp
  lib/api/mode_events.cpp
  lib/api/mode_files.cpp
  lib/api/modes.cpp
  lib/api/progress_count.cpp
  lib/api/release_modes.cpp
  lib/api/request.cpp
  lib/api/result.cpp
  lib/api/run.cpp
  lib/api/version.cpp
  lib/inspect/file_listing.cpp
  lib/json_document/document.cpp
  lib/json_document/list_keys.cpp
  lib/json_document/mode_recorders.cpp
  lib/json_document/release_keys.cpp
  lib/json_document/run_recorder.cpp)
# The document is written with nlohmann-json, header-only (arcpatch_json, defined further on).
set(ARCPATCH_API_PRIVATE_LIBRARIES arcpatch_json)
