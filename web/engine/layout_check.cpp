// The engine's JavaScript reads the C API's structures out of the module's memory at fixed
// offsets (web/engine/structs.js); the build stops here when the header lays them out otherwise.
#include <arcpatch.h>

#include <cstddef>

#define ARCPATCH_AT(type, field, offset) static_assert(offsetof(type, field) == (offset))

ARCPATCH_AT(arcpatch_event, kind, 4);
ARCPATCH_AT(arcpatch_event, entry, 8);
ARCPATCH_AT(arcpatch_event, name, 12);
ARCPATCH_AT(arcpatch_event, offset, 16);
ARCPATCH_AT(arcpatch_event, size_bytes, 24);
ARCPATCH_AT(arcpatch_event, old_size, 32);
ARCPATCH_AT(arcpatch_event, count, 56);
ARCPATCH_AT(arcpatch_event, bytes, 64);
ARCPATCH_AT(arcpatch_event, flags, 76);
ARCPATCH_AT(arcpatch_event, verdict, 84);
ARCPATCH_AT(arcpatch_event, text, 92);
ARCPATCH_AT(arcpatch_event, reason, 96);
ARCPATCH_AT(arcpatch_event, made_by, 100);
ARCPATCH_AT(arcpatch_event, fingerprint, 104);
ARCPATCH_AT(arcpatch_event, archive_fingerprint, 112);
ARCPATCH_AT(arcpatch_event, archive_entries, 120);
ARCPATCH_AT(arcpatch_event, coded_size, 136);

ARCPATCH_AT(arcpatch_progress, phase, 4);
ARCPATCH_AT(arcpatch_progress, done, 8);
ARCPATCH_AT(arcpatch_progress, total, 16);
ARCPATCH_AT(arcpatch_progress, bytes_done, 24);
ARCPATCH_AT(arcpatch_progress, bytes_total, 32);
ARCPATCH_AT(arcpatch_progress, seconds, 40);
