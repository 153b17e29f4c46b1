/* arcpatch: puts edited files back into an indexed archive, in place, and makes, applies and
 * reverts patch files of such edits.
 *
 * This header is the whole public interface of libarcpatch, and its reference. It is C99; every
 * name it declares starts with arcpatch_ or ARCPATCH_. Nothing of C++ crosses it: no exception
 * leaves a call, and every type is a C type or opaque.
 *
 * How a call goes:
 *
 *   arcpatch_request *request = arcpatch_request_new(ARCPATCH_MODE_APPLY);
 *   arcpatch_request_set_archive(request, "game.arc");
 *   arcpatch_request_set_patch(request, "translation.arcpatch");
 *   arcpatch_request_set_progress(request, on_progress, &state);
 *   arcpatch_result *result = arcpatch_run(request);
 *   if (arcpatch_result_status(result) != ARCPATCH_DONE) {
 *     const arcpatch_failure *failure = arcpatch_result_failure(result);
 *     fprintf(stderr, "arcpatch: %s: %s\n", arcpatch_failure_file(failure),
 *             arcpatch_failure_message(failure));
 *   }
 *   arcpatch_result_free(result);
 *   arcpatch_request_free(request);
 *
 * Paths and texts are UTF-8 on every system; on Windows the library converts them to the
 * system's UTF-16 itself. Every string the library gives is UTF-8, ends with a zero byte and
 * stays valid as long as the object it came from (an event's strings: until its callback returns;
 * those of an event kept in the result, arcpatch_request_keep_events: until the result is freed).
 *
 * The library never writes to standard output or standard error, never ends the process and
 * installs no signal handler: it tells its caller through the callbacks of the request and the
 * result of the call. Calls on different archives may run at once on different threads. Two
 * calls on the same archive meet its lock, as two processes do: the second is refused ("in use
 * by another run of arcpatch"), but listings and extractions, which only read, share it. A
 * callback may make calls of its own.
 *
 * Compatibility: the ABI version (ARCPATCH_ABI_VERSION, arcpatch_abi_version()) changes only
 * when a program built against an earlier header could break; the shared library's SONAME
 * follows it (libarcpatch.so.1). New modes, event kinds, failure kinds, setters and fields at
 * the end of the callback structures come without a change of the ABI version: a caller ignores
 * kinds it does not know, and reads a structure's field only when the structure's `size` shows
 * that the field is there.
 */
#ifndef ARCPATCH_H
#define ARCPATCH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ARCPATCH_BUILDING_LIBRARY)
#define ARCPATCH_API __declspec(dllexport)
#elif defined(ARCPATCH_STATIC)
#define ARCPATCH_API
#else
#define ARCPATCH_API __declspec(dllimport)
#endif
#else
#define ARCPATCH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ARCPATCH_ABI_VERSION 1

/* The library's version ("0.1.0") and its ABI version. */
ARCPATCH_API const char* arcpatch_version(void);
ARCPATCH_API int arcpatch_abi_version(void);

/* ---------------------------------------------------------------------------------------------
 * Status: how a call ended. The values are the command line's exit statuses.
 */
enum {
  ARCPATCH_DONE = 0,    /* the mode did what was asked */
  ARCPATCH_REFUSED = 1, /* refused: nothing stood; the archive is as it was */
  ARCPATCH_USAGE = 2,   /* the request was wrong (a missing archive path, say); nothing changed */
  ARCPATCH_MAY_DIFFER = 3, /* failed once bytes inside the archive (or an extraction's files)
                              had begun to change: the failure says what may differ */
  ARCPATCH_STOPPED = 128   /* plus the number the cancel callback gave: the archive is as it
                              was, or as its recovery left it (the failure's message says which).
                              A number above 127 counts as 127, so that the status stays an exit
                              status (at most 255) */
};

/* ---------------------------------------------------------------------------------------------
 * Modes: what a call does.
 */
typedef enum arcpatch_mode {
  /* Puts the replacement files of a folder (00042.raw for entry 42) into the archive. */
  ARCPATCH_MODE_PATCH = 0,
  /* Reads the archive's table, or a patch file's summary, as events (no change). */
  ARCPATCH_MODE_LIST = 1,
  /* Writes entries out as replacement files, all of them or those given. */
  ARCPATCH_MODE_EXTRACT = 2,
  /* Takes back the last run on the archive, from its journal. */
  ARCPATCH_MODE_UNDO = 3,
  /* Writes a patch file of the replacement files that differ from their entries. */
  ARCPATCH_MODE_MAKE_PATCH = 4,
  /* Puts a patch file's new data into the archive, or refuses the whole patch. */
  ARCPATCH_MODE_APPLY = 5,
  /* Takes a patch back out of the archive, or refuses. */
  ARCPATCH_MODE_REVERT = 6,
  /* Writes the manifest of the archive (arcpatch_request_add_file names it): its identity and
   * each entry's size and digest (docs/manifest-format.md). */
  ARCPATCH_MODE_MAKE_MANIFEST = 7,
  /* Compares the archive with each manifest given (arcpatch_request_add_file): done when it is
   * the release of one of them, entry for entry; otherwise refused, naming the closest. */
  ARCPATCH_MODE_VERIFY = 8,
  /* Says of each patch file given (arcpatch_request_add_file) whether it is on the archive:
   * done whatever it finds, unless a file cannot be read. */
  ARCPATCH_MODE_STATUS = 9,
  /* Moves the entries' data toward the start of the archive, so that its data area keeps no
   * unreferenced bytes but alignment padding, and cuts the archive at the end; or, with
   * arcpatch_request_set_output, writes that compacted archive to a new file. Each entry keeps
   * its data, its place in the order of the data area and the alignment of its offset (a
   * multiple of 2^k, k up to 11, stays one); records that share data still share it; records
   * whose data lies outside the data area stay as they are. All or nothing: cut off at any
   * moment, the archive is as it was or, once data has begun to move, the next call on it
   * (any mode that recovers) completes the compaction. It cannot be undone. */
  ARCPATCH_MODE_COMPACT = 10,
  /* No mode: it makes the type as wide as an int, so that a mode of a later header reaches this
   * library as the number it is, and is refused as one it does not know. */
  ARCPATCH_MODE_MAX_ENUM = 0x7fffffff
} arcpatch_mode;

/* The name a mode has in the JSON document and the progress lines: "patch", "list",
 * "make-patch", "make-manifest"...; "" for a mode this library does not know. Never NULL; the
 * text lives as long as the library. */
ARCPATCH_API const char* arcpatch_mode_name(int mode);

/* ---------------------------------------------------------------------------------------------
 * Events: what a mode tells its caller as it goes. One structure for every kind; each kind says
 * which fields it fills, the others are 0, -1 for an entry or NULL for a string. The `name` of a
 * replacement or an extracted file is its path: the request's directory joined with 00042.raw
 * (00042.raw alone when no directory is set).
 */
typedef enum arcpatch_event_kind {
  /* The archive is open, not yet locked, and nothing is read from it or written: the mode reads
   * it, its length too, once it holds the lock. */
  ARCPATCH_EVENT_ARCHIVE_OPENED = 1,
  /* A journal left by a cut-off run is about to be played back. */
  ARCPATCH_EVENT_RECOVERING = 2,
  /* The journal was played back: `recovery` says what it did (arcpatch_recovery). */
  ARCPATCH_EVENT_RECOVERED = 3,

  /* Patch run (and the run inside apply and revert). */
  /* The header is sound; `count` replacement files were found, about `bytes` bytes (-1 when
   * not measured: see arcpatch_request_set_measure). */
  ARCPATCH_EVENT_RUN_STARTED = 10,
  /* `entry`'s replacement `name` of `size` bytes was opened and will be placed. */
  ARCPATCH_EVENT_REPLACEMENT_OPENED = 11,
  /* `entry`'s replacement `name` of `size` bytes, as long as its data, is being compared with
   * it (skip-unchanged): DIFFERS or UNCHANGED follows. */
  ARCPATCH_EVENT_COMPARING = 12,
  ARCPATCH_EVENT_DIFFERS = 13,
  /* The replacement holds the entry's data already: nothing is written for it. */
  ARCPATCH_EVENT_UNCHANGED = 14,
  /* The replacement is movie data: it goes over the entry's old data at `offset`, `size`
   * bytes over `old_size`, after every append. */
  ARCPATCH_EVENT_MOVIE_ENTRY = 15,
  /* The replacement's `size` bytes lie at `offset` at the end, after `fill_before` zero bytes
   * and before `fill_after`. */
  ARCPATCH_EVENT_APPENDED = 16,
  /* Everything is read and appended; what follows writes inside the archive. A callback that
   * returns non-zero here stops the run with the archive as it was. An extraction tells it too,
   * once every file is written under a temporary name: non-zero leaves the folder as it was. */
  ARCPATCH_EVENT_BEFORE_COMMIT = 17,
  /* The run flushes what it has written, or writes the table and commits. */
  ARCPATCH_EVENT_FINISHING = 18,
  /* The movie data of `entry` is about to go over its old data (`offset`, `size`, `old_size`). */
  ARCPATCH_EVENT_REWRITING = 19,
  ARCPATCH_EVENT_REWRITTEN = 20,
  /* `bytes` more bytes of the current replacement were read (and copied unless a dry run). */
  ARCPATCH_EVENT_BYTES_COPIED = 21,

  /* List, of an archive: ARCHIVE_LISTED once (`size` is the archive's length, `count` its
   * entry count, `bytes` the bytes of the data area no record points to), then one
   * LISTED_ENTRY for each entry in index order (`entry`, `offset`, `size`, `opaque`, and
   * `problem`, arcpatch_record_problem, with its short name in `text`). */
  ARCPATCH_EVENT_ARCHIVE_LISTED = 30,
  ARCPATCH_EVENT_LISTED_ENTRY = 31,
  /* List, of a patch file: PATCH_LISTED once (`name` the file name, without its folder, of the
   * archive it was made for, `text` its description, `made_by` the version that made it,
   * `count` the archive's entry count, `fingerprint` its fingerprint, `size` the patch's
   * length, `flags` the header's flags, `digest` the patch's 16-byte digest), then one
   * PATCH_ENTRY for each entry in index order (`entry`, `old_size`, `size` the new size,
   * `offset` the old offset, `flags` the entry's flags: ARCPATCH_ENTRY_IN_PLACE for a movie,
   * `coded_size` the bytes its new data takes in the patch as coded). */
  ARCPATCH_EVENT_PATCH_LISTED = 32,
  ARCPATCH_EVENT_PATCH_ENTRY = 33,
  /* List, of a patch made for several releases (`flags` of PATCH_LISTED has
   * ARCPATCH_PATCH_FOR_RELEASES): after PATCH_LISTED, one for each release in the order it was
   * made for them, the archive it was made from first: `name` the release's name, `text` its
   * description (its archive's file name), `fingerprint` its fingerprint (of its entry table:
   * the releases share the entry count and skip block), `count` how many of the patch's entries
   * hold other old data there than in the first. */
  ARCPATCH_EVENT_PATCH_RELEASE = 34,

  /* Extract: `count` entries of `bytes` bytes follow, every file checked. */
  ARCPATCH_EVENT_EXTRACTION_STARTED = 40,
  /* `entry`'s file `name` exists already: refused, or with force replaced. A callback that
   * returns non-zero stops the extraction with the folder as it was. */
  ARCPATCH_EVENT_FILE_EXISTS = 41,
  /* `entry`'s `size` bytes at `offset` are written to `name`, then wholly written. */
  ARCPATCH_EVENT_EXTRACTING = 42,
  ARCPATCH_EVENT_EXTRACTED = 43,

  /* Undo: the last run is taken back like this: the archive goes from `size` bytes back to
   * `old_size`, and `count` places inside it get their old bytes back (`bytes` bytes). Told
   * before anything is put back: a callback that returns non-zero stops the undo with the
   * archive as it was. */
  ARCPATCH_EVENT_UNDO_PLANNED = 50,

  /* Make patch: `count` replacement files were found. */
  ARCPATCH_EVENT_MAKING_STARTED = 60,
  /* `entry`'s replacement `name` holds its data already and is left out. */
  ARCPATCH_EVENT_LEFT_OUT = 61,
  /* `entry`'s replacement `name` goes into the patch; `flags` has ARCPATCH_ENTRY_IN_PLACE for a
   * movie. */
  ARCPATCH_EVENT_ADDED = 62,
  /* Made for another release as well: `name` its name, `text` its description (its archive's
   * file name), `fingerprint` its fingerprint (of its entry table), `count` how many of the
   * patch's entries hold other old data there than in the archive. Told for each release given,
   * in order, once every replacement has been read. */
  ARCPATCH_EVENT_RELEASE_RECORDED = 64,
  /* The patch is written whole under a temporary name: `count` entries, `size` bytes. A
   * callback that returns non-zero stops with nothing left behind. */
  ARCPATCH_EVENT_PATCH_WRITTEN = 63,

  /* Apply and revert: `entry`'s verdict (arcpatch_verdict in `verdict`), with `text` its words
   * as the command line prints them ("apply", "already applied", "does not match", "cannot be
   * reverted", "revert"), `size` the size of the entry's data in the archive (-1: the archive
   * has no such entry, or a revert's refusal, which does not tell it) and, for a refusal,
   * `reason` the sentence that says why, as the command line prints it after "arcpatch: PATCH: "
   * ("entry 42 holds 1200 bytes that this patch was not made from ..."). A revert tells a
   * verdict REVERT for each entry once all of them have been checked, each followed by its
   * RECORD_RESTORED. Of a patch made for several releases, an APPLY or REVERT verdict has in
   * `name` the name of the release whose old data the entry holds or gets back (NULL
   * otherwise). */
  ARCPATCH_EVENT_VERDICT = 70,
  /* Apply, after every verdict: the archive is not the one the patch was made for. `name` is
   * the archive it was made for, `count` its entry count and `fingerprint` its fingerprint
   * there; `archive_entries` and `archive_fingerprint` are those of the archive here. */
  ARCPATCH_EVENT_IDENTITY_DIFFERS = 71,
  /* Apply: every entry holds its new data already: nothing is written. */
  ARCPATCH_EVENT_NOTHING_TO_APPLY = 72,
  /* Revert: `bytes` bytes of the new data of `count` entries stay in the archive, unreferenced. */
  ARCPATCH_EVENT_LEFT_UNREFERENCED = 73,
  /* Revert: `entry`'s record goes back to its old size and offset. */
  ARCPATCH_EVENT_RECORD_RESTORED = 74,
  /* Revert, before LEFT_UNREFERENCED: the new data the patch appended ends the archive and no
   * record points into it once the records are back, so the archive is cut from `size` bytes to
   * `old_size`, the length it had before that data and the zero bytes the apply's run wrote
   * before it (`bytes` bytes cut off). */
  ARCPATCH_EVENT_TAIL_CUT = 75,

  /* Make manifest: the manifest `name` is written whole under a temporary name: `count`
   * entries, `size` bytes. A callback that returns non-zero stops with nothing left behind. */
  ARCPATCH_EVENT_MANIFEST_WRITTEN = 80,
  /* Verify, once every entry is read, for each manifest in the order given: `name` the manifest,
   * `text` the release's label as messages name it ("v1.1 (Steam store)": the manifest's file
   * name without its extension, and its description), `count` the entries that differ,
   * `archive_entries` the release's entry count, `fingerprint` its fingerprint, `size` its
   * archive's length, `flags` ARCPATCH_RELEASE_OTHER_LAYOUT when its entry count or skip block
   * is not the archive's (then it is never the archive's release). */
  ARCPATCH_EVENT_RELEASE_COMPARED = 81,
  /* Verify, after every RELEASE_COMPARED, for the closest release (the one that matches, else
   * the one that differs least, the first of equals): each entry that differs, `entry`, `size`
   * its record's size in the archive and `old_size` the release's; -1 for an entry that the
   * archive, or the release, does not have; `problem` (arcpatch_record_problem) for a record
   * of the archive whose data lies outside the data area. */
  ARCPATCH_EVENT_ENTRY_DIFFERS = 82,
  /* Verify, last: `name` the closest release's manifest, `text` its label, `count` the entries
   * that differ from it (ENTRY_PATCHED's are not counted), `archive_entries` the archive's entry
   * count, `bytes` the bytes of the data area that no record points to, `flags`
   * ARCPATCH_RELEASE_MATCHES when the archive is that release entry for entry (the call is done;
   * otherwise it is refused). */
  ARCPATCH_EVENT_ARCHIVE_VERIFIED = 83,
  /* Verify, against a patch file that carries a manifest, for the closest release, before
   * ARCHIVE_VERIFIED: `entry` is not the release's but holds the patch's new data, `size`
   * bytes; it counts as the release's. */
  ARCPATCH_EVENT_ENTRY_PATCHED = 84,

  /* Status, for each patch in the order given: first each of its entries, `name` the patch,
   * `entry`, `verdict` what the entry holds (arcpatch_entry_state) with `text` its words,
   * `size` the size of its data in the archive (-1 for an entry the archive lacks), and for
   * ARCPATCH_STATE_OTHER_PATCH `reason` the patch whose new data it holds. */
  ARCPATCH_EVENT_STATUS_ENTRY = 90,
  /* Then the patch: `name`, `verdict` what it is on the archive (arcpatch_patch_state) with
   * `text` its words ("applied", "not applied", "partly applied", "conflicting"), `count` its
   * entries, and for a conflict `reason` the first patch whose new data its entries hold. */
  ARCPATCH_EVENT_PATCH_STATUS = 91,

  /* Compact: the archive goes from `old_size` bytes to `size`, giving back `bytes` bytes, and
   * the data of `count` entries moves. Told before anything changes, after every ENTRY_MOVED
   * (a dry run stops here): a callback that returns non-zero stops the compaction with the
   * archive as it was. */
  ARCPATCH_EVENT_COMPACTION_PLANNED = 100,
  /* Compact, first, for each entry whose data moves, in index order: `entry`'s `size` bytes go
   * from `old_offset` to `offset`. */
  ARCPATCH_EVENT_ENTRY_MOVED = 101,
  /* Compact: every byte has moved (or been copied to the output): the table and the cut
   * follow. */
  ARCPATCH_EVENT_COMPACTING_DONE = 102
} arcpatch_event_kind;

/* RELEASE_COMPARED: the release's entry count or skip block is not the archive's. */
#define ARCPATCH_RELEASE_OTHER_LAYOUT 1u
/* ARCHIVE_VERIFIED: the archive is the release, entry for entry. */
#define ARCPATCH_RELEASE_MATCHES 2u

/* What an entry of a patch holds in the archive (ARCPATCH_EVENT_STATUS_ENTRY). */
typedef enum arcpatch_entry_state {
  ARCPATCH_STATE_APPLIED = 0,     /* the patch's new data */
  ARCPATCH_STATE_NOT_APPLIED = 1, /* the data the patch was made from, where it names */
  ARCPATCH_STATE_OTHER_DATA = 2,  /* neither, nor another given patch's: or no such entry */
  ARCPATCH_STATE_OTHER_PATCH = 3  /* the new data of another patch given */
} arcpatch_entry_state;

/* What a patch is on the archive (ARCPATCH_EVENT_PATCH_STATUS). */
typedef enum arcpatch_patch_state {
  ARCPATCH_PATCH_APPLIED = 0,        /* every entry holds its new data */
  ARCPATCH_PATCH_NOT_APPLIED = 1,    /* none does, nor another given patch's */
  ARCPATCH_PATCH_PARTLY_APPLIED = 2, /* some do, none holds another given patch's */
  ARCPATCH_PATCH_CONFLICTING = 3     /* some hold another given patch's new data */
} arcpatch_patch_state;

/* What recovery did with a journal that a cut-off run left (ARCPATCH_EVENT_RECOVERED). */
typedef enum arcpatch_recovery {
  ARCPATCH_RECOVERY_NOTHING = 0,        /* nothing was left to do */
  ARCPATCH_RECOVERY_UNDID_RUN = 1,      /* the run was taken back: the archive is as before it */
  ARCPATCH_RECOVERY_COMPLETED_RUN = 2,  /* the run had written everything: it stands */
  ARCPATCH_RECOVERY_COMPLETED_UNDO = 3, /* an interrupted undo was carried to its end */
  ARCPATCH_RECOVERY_COMPLETED_COMPACTION = 4 /* an interrupted compaction was carried to its
                                                end: the archive is compacted */
} arcpatch_recovery;

/* An entry's verdict in an apply or a revert (ARCPATCH_EVENT_VERDICT). */
typedef enum arcpatch_verdict {
  ARCPATCH_VERDICT_APPLY = 0,           /* it holds the old data: it gets the new */
  ARCPATCH_VERDICT_ALREADY_APPLIED = 1, /* it holds the new data: left alone */
  ARCPATCH_VERDICT_DOES_NOT_MATCH = 2,  /* neither: the whole patch is refused */
  ARCPATCH_VERDICT_REVERT = 3,          /* it holds the new data, its old data is there: reverted */
  ARCPATCH_VERDICT_CANNOT_REVERT = 4,   /* the revert is refused for it: `reason` says why */
  /* The revert is refused for it: it holds the new data, but the old data it had before the
   * patch, which nothing pointed to once the patch was in, is gone from the archive, as a
   * compaction takes it away (its range lies past the archive's end or holds other bytes). */
  ARCPATCH_VERDICT_OLD_DATA_COMPACTED = 5
} arcpatch_verdict;

/* What is wrong with a listed entry's record (ARCPATCH_EVENT_LISTED_ENTRY). */
typedef enum arcpatch_record_problem {
  ARCPATCH_RECORD_SOUND = 0,
  ARCPATCH_RECORD_NEGATIVE_SIZE = 1,
  ARCPATCH_RECORD_NEGATIVE_OFFSET = 2,
  ARCPATCH_RECORD_BEFORE_DATA_AREA = 3,
  ARCPATCH_RECORD_PAST_END = 4
} arcpatch_record_problem;

/* A patch entry's flags: its new data goes over its old data (a movie); its new data lies in
 * the patch's solid stream. */
#define ARCPATCH_ENTRY_IN_PLACE 1u
#define ARCPATCH_ENTRY_SOLID 2u
/* A patch's flag: it carries no overwritten data (made with revertible off, with a movie). */
#define ARCPATCH_PATCH_CARRIES_NO_OVERWRITTEN_DATA 1u
/* A patch's flag: made for several releases, which PATCH_RELEASE events list. */
#define ARCPATCH_PATCH_FOR_RELEASES 2u
/* A patch's flag: it carries the manifest of the archive it was made from, which
 * ARCPATCH_MODE_VERIFY takes in place of a manifest file. */
#define ARCPATCH_PATCH_WITH_MANIFEST 4u

typedef struct arcpatch_event {
  size_t size; /* sizeof the structure as the library filled it */
  int kind;    /* arcpatch_event_kind */
  int32_t entry;
  const char* name;
  int64_t offset;
  int64_t size_bytes; /* "size" in the kinds' descriptions */
  int64_t old_size;
  int64_t fill_before;
  int64_t fill_after;
  int64_t count;
  int64_t bytes;
  uint32_t opaque;
  uint32_t flags;
  int recovery; /* arcpatch_recovery */
  int verdict;  /* arcpatch_verdict */
  int problem;  /* arcpatch_record_problem */
  const char* text;
  const char* reason;
  const char* made_by;
  uint64_t fingerprint;
  uint64_t archive_fingerprint; /* IDENTITY_DIFFERS: the fingerprint of the archive here */
  int64_t archive_entries;      /* IDENTITY_DIFFERS: the entry count of the archive here */
  const unsigned char* digest;  /* PATCH_LISTED: 16 bytes */
  int64_t coded_size;           /* PATCH_ENTRY: the bytes its new data takes in the patch */
  int64_t old_offset;           /* ENTRY_MOVED: where the entry's data lay before */
} arcpatch_event;

/* Told of each event, on the thread of the call. Returns 0 to go on. Where an event's kind says
 * so (ARCHIVE_OPENED, BEFORE_COMMIT, FILE_EXISTS, PATCH_WRITTEN, MANIFEST_WRITTEN, UNDO_PLANNED,
 * COMPACTION_PLANNED), non-zero stops the mode: with the failure set by arcpatch_event_refuse
 * during the callback, else as a cancel that gave the value returned (status ARCPATCH_STOPPED +
 * value; a negative value counts as 1). Elsewhere the value is not looked at. */
typedef int (*arcpatch_event_fn)(const arcpatch_event* event, void* user);

/* From an event callback, with the event it was given: the mode is refused with this failure
 * (ARCPATCH_FAILURE_REFUSED), `file` naming what it is about ("standard output", say). Takes
 * effect when the callback returns non-zero; does nothing outside the callback. */
ARCPATCH_API void arcpatch_event_refuse(const arcpatch_event* event, const char* file,
                                        const char* message);

/* ---------------------------------------------------------------------------------------------
 * Progress: where a mode has got to, each time that changes: first in STARTING as the call
 * begins, last in DONE however it ended. The counts are those of the command line's
 * --progress=json lines: every byte read counts, so a movie, read again for its rewrite, adds
 * its size to the bytes to come. A caller that draws a bar throttles it itself.
 */
typedef enum arcpatch_phase {
  ARCPATCH_PHASE_STARTING = 0,
  ARCPATCH_PHASE_RECOVERING = 1,
  ARCPATCH_PHASE_CHECKING = 2,
  ARCPATCH_PHASE_PLACING = 3,
  ARCPATCH_PHASE_WRITING_IN_PLACE = 4,
  ARCPATCH_PHASE_EXTRACTING = 5,
  ARCPATCH_PHASE_MAKING = 6,
  ARCPATCH_PHASE_UNDOING = 7,
  ARCPATCH_PHASE_FINISHING = 8,
  ARCPATCH_PHASE_DONE = 9
} arcpatch_phase;

typedef struct arcpatch_progress {
  size_t size;         /* sizeof the structure as the library filled it */
  int phase;           /* arcpatch_phase */
  int64_t done;        /* units done: replacements placed, entries extracted, places put back */
  int64_t total;       /* units to do, or -1 while not known */
  int64_t bytes_done;  /* bytes handled */
  int64_t bytes_total; /* bytes to handle, or -1 while not known */
  double seconds;      /* since the call began */
  const char* name;    /* the file being handled, or NULL */
} arcpatch_progress;

typedef void (*arcpatch_progress_fn)(const arcpatch_progress* progress, void* user);

/* Asked where the mode can still stop cleanly: while it reads and checks, before anything
 * inside the archive changes. Returns 0 to go on, or a positive number that stops the mode
 * with status ARCPATCH_STOPPED plus that number (the command line gives the signal's number);
 * a negative number goes on too.
 * Once the mode writes inside the archive it completes first. May be called often: keep it
 * cheap. */
typedef int (*arcpatch_cancel_fn)(void* user);

/* ---------------------------------------------------------------------------------------------
 * Requests.
 */
typedef struct arcpatch_request arcpatch_request;

/* NULL when out of memory. A mode that this library does not know (one of a later header) is
 * taken, and its run is a bad request (ARCPATCH_USAGE). */
ARCPATCH_API arcpatch_request* arcpatch_request_new(arcpatch_mode mode);
ARCPATCH_API void arcpatch_request_free(arcpatch_request* request);

/* Each setter copies what it is given and returns 0, or -1 when out of memory or when the
 * value is not valid (a NULL string). */
/* The archive: every mode needs it. */
ARCPATCH_API int arcpatch_request_set_archive(arcpatch_request* request, const char* path);
/* The folder of the replacement files (patch, make patch) or of the extracted files (extract);
 * the working directory when not set. */
ARCPATCH_API int arcpatch_request_set_directory(arcpatch_request* request, const char* path);
/* The patch file: written by make patch, read by apply and revert. */
ARCPATCH_API int arcpatch_request_set_patch(arcpatch_request* request, const char* path);
/* Make manifest: the manifest to write. Verify: one more manifest to compare the archive with,
 * or a patch file that carries one (made with arcpatch_request_set_with_manifest).
 * Status: one more patch file to look for. Each call adds one, in order. */
ARCPATCH_API int arcpatch_request_add_file(arcpatch_request* request, const char* path);
/* Make patch, make manifest: the description. */
ARCPATCH_API int arcpatch_request_set_description(arcpatch_request* request, const char* text);
/* Make patch: another release of the archive that the patch is made for as well, at `path`,
 * named `name` (printable UTF-8, 1 to 256 bytes; NULL or "": the file's name). Each call adds
 * one, in the order -t lists them. Each entry's old data in each release is recorded, and its
 * new data coded against each distinct old data; a release whose entry count or skip block is
 * not the archive's is refused, with its name, and so is a patch that would go over a release
 * (with force). A release is only read: ARCHIVE_OPENED and the handles kept out are the
 * archive's. */
ARCPATCH_API int arcpatch_request_add_release(arcpatch_request* request, const char* name,
                                              const char* path);
/* Extract: the entries to write out; all when not set, or set with a count of 0. */
ARCPATCH_API int arcpatch_request_set_entries(arcpatch_request* request, const int32_t* entries,
                                              size_t count);
/* Compact: write the compacted archive to this new file (refused when it exists, or is where the
 * archive's journal goes) and leave the archive as it is; not set: the archive is compacted in
 * place. */
ARCPATCH_API int arcpatch_request_set_output(arcpatch_request* request, const char* path);
/* Every check, nothing written: patch, extract, undo, apply, revert, compact. The other modes
 * do not read it: they do what they do, and their document says "dry_run": false. */
ARCPATCH_API int arcpatch_request_set_dry_run(arcpatch_request* request, int on);
/* Patch: keep the journal (on, the default) or not. */
ARCPATCH_API int arcpatch_request_set_journal(arcpatch_request* request, int on);
/* Patch: leave alone a replacement that holds its entry's data already. */
ARCPATCH_API int arcpatch_request_set_skip_unchanged(arcpatch_request* request, int on);
/* Extract: replace files that exist; make patch, make manifest: replace a file under its name. */
ARCPATCH_API int arcpatch_request_set_force(arcpatch_request* request, int on);
/* Make patch: carry the manifest of the archive, for a verify against the patch. */
ARCPATCH_API int arcpatch_request_set_with_manifest(arcpatch_request* request, int on);
/* Make patch: carry the bytes that movies overwrite, so that a revert needs no kept file. */
ARCPATCH_API int arcpatch_request_set_revertible(arcpatch_request* request, int on);
/* Patch: measure every replacement up front, so that RUN_STARTED and progress know the bytes
 * to come (one look at each file more). */
ARCPATCH_API int arcpatch_request_set_measure(arcpatch_request* request, int on);
/* Keep the JSON document of the call (the command line's --json), for
 * arcpatch_result_document. */
ARCPATCH_API int arcpatch_request_set_document(arcpatch_request* request, int on);
/* How the request's JSON document begins whatever the call's outcome: the keys known from the
 * request (schema, version, mode, dry run), without the closing brace; arcpatch_result_document
 * begins with exactly this text. For a caller that must write something of the document before
 * the call ends (one that checks its own output at BEFORE_COMMIT, while nothing has changed):
 * it writes this ahead, then the rest of the document. Valid until the request is changed or
 * freed, or this is asked again; NULL when out of memory. */
ARCPATCH_API const char* arcpatch_request_document_opening(arcpatch_request* request);
/* An open file of the caller's that must not be the archive, its journal, a file an
 * extraction replaces or the file a patch is made over (with force): a log, or the process's
 * standard output. `handle` is a file descriptor, or on Windows a HANDLE; `name` says what it
 * is in the refusal, which names the archive (or the file) and reads "standard output is the
 * archive itself". The handle is looked at when the mode opens the archive and when an
 * extraction meets each file that exists; the mode is refused, before anything is written,
 * when it is one of them (arcpatch_failure_kept_out gives each handle that is). Before the
 * call, arcpatch_check_kept_out looks at it against every file of the mode. May be called more
 * than once. */
ARCPATCH_API int arcpatch_request_keep_out(arcpatch_request* request, intptr_t handle,
                                           const char* name);

ARCPATCH_API int arcpatch_request_set_events(arcpatch_request* request, arcpatch_event_fn fn,
                                             void* user);
ARCPATCH_API int arcpatch_request_set_progress(arcpatch_request* request, arcpatch_progress_fn fn,
                                               void* user);
ARCPATCH_API int arcpatch_request_set_cancel(arcpatch_request* request, arcpatch_cancel_fn fn,
                                             void* user);
/* A cancel asked without a call: wherever the mode would ask the cancel callback, it reads
 * `*flag` first (the callback, when one is set too, is asked when the flag is not positive).
 * A positive value N stops the mode as the callback's N would: status ARCPATCH_STOPPED + N, with
 * the archive as it was; 0 or a negative value goes on. NULL takes the flag away. The flag must
 * outlive every run of the request. A signal handler may set it, or another thread: the library
 * only reads it, with an atomic load of an aligned int, so a handler's plain store to a
 * `volatile int` (as to a `volatile sig_atomic_t`, an int on every platform this library is
 * built for) and another thread's atomic store (C11 atomic_store on an int, or
 * std::atomic_ref<int>) are both seen, at the mode's next ask. A read that may be given up (of a
 * replacement that is a pipe, where nothing may come) and waits then gives up: on POSIX when
 * the signal that set the flag interrupts it, on Windows once it has waited a moment with the
 * flag set (the library cancels it). */
ARCPATCH_API int arcpatch_request_set_cancel_flag(arcpatch_request* request,
                                                  volatile const int* flag);
/* Only events of these `count` kinds reach the event callback, in the order the mode tells
 * them; every kind again with a count of 0. A kind not asked for is not told, so it cannot stop
 * the mode either (ARCHIVE_OPENED, BEFORE_COMMIT, FILE_EXISTS, PATCH_WRITTEN, MANIFEST_WRITTEN,
 * UNDO_PLANNED, COMPACTION_PLANNED: ask for them to keep that). Kinds this library does not know
 * are taken and never told. Progress and the document are the same whatever kinds are asked for. -1
 * for NULL kinds with a non-zero count. */
ARCPATCH_API int arcpatch_request_set_event_kinds(arcpatch_request* request, const int* kinds,
                                                  size_t count);

/* Keeps the events of these `count` kinds in the result, to be read after the call
 * (arcpatch_result_event), with no callback: for a caller to whom a call a replacement costs
 * more than the replacement (a language whose callbacks are slow). None are kept by default, nor
 * with a count of 0. The events kept are those the mode tells, as it tells them and in that
 * order, whether or not an event callback is set and whatever kinds it is told
 * (arcpatch_request_set_event_kinds filters only the callback, which gets its events as
 * before). Kinds this library does not know are taken and never kept. Each event kept costs its
 * structure (sizeof(arcpatch_event)) and a copy of its strings (and digest); a mode tells at most
 * a few events of a kind for each entry of the archive, so keeping APPENDED for a run of 20,000
 * replacements takes some 4 MB until the result is freed. -1 for NULL kinds with a non-zero
 * count. */
ARCPATCH_API int arcpatch_request_keep_events(arcpatch_request* request, const int* kinds,
                                              size_t count);

/* ---------------------------------------------------------------------------------------------
 * The call and its result.
 */
typedef struct arcpatch_result arcpatch_result;
typedef struct arcpatch_failure arcpatch_failure;

/* Runs the request's mode to its end. Never NULL: out of memory, the result is a shared one
 * whose failure says so, and arcpatch_result_free accepts it. A request may be run again. The
 * call runs the request as it was set when the call began: a callback may change the request, or
 * free it, and the call goes on as it began (a change counts from the next run). */
ARCPATCH_API arcpatch_result* arcpatch_run(const arcpatch_request* request);
/* Looks, before the call, at the handles given to arcpatch_request_keep_out: whether one is a
 * file that the request's mode reads or writes, as the names lead to them now. Those files are
 * the archive and its journal; the patch file (make patch, apply, revert); the old data that an
 * apply keeps beside the archive for a patch that leaves it out; the replacement files of the
 * folder (patch, make patch: every name 00000.raw to 65535.raw there, the entry count not being
 * known yet); and the files an extraction would replace (those of the entries given, or every
 * such name). For a caller that writes to those handles before the call (a first progress
 * line, say); arcpatch_run still makes its own checks as it meets the archive and each file.
 * NULL when none is one of them; else the result of the call refused for them, as arcpatch_run
 * would give it: the failure names the first handle, and arcpatch_failure_kept_out gives every
 * one; the document is there when the request asks for it. Free it with arcpatch_result_free. */
ARCPATCH_API arcpatch_result* arcpatch_check_kept_out(const arcpatch_request* request);
/* The result of a request that its caller refuses itself, without running it: for a program
 * whose own checks come first (a command line's usage error) or fail before the call (its own
 * output). `kind` ARCPATCH_FAILURE_BAD_REQUEST gives status ARCPATCH_USAGE, any other kind is
 * taken as ARCPATCH_FAILURE_REFUSED, status ARCPATCH_REFUSED. The failure has `file` ("" for
 * NULL) and `message`; the request's document, when it asks for one, has that failure as its
 * error (and its mode null for a mode this library does not know). Never NULL. */
ARCPATCH_API arcpatch_result* arcpatch_refuse(const arcpatch_request* request, int kind,
                                              const char* file, const char* message);

ARCPATCH_API void arcpatch_result_free(arcpatch_result* result);

/* ARCPATCH_DONE, ARCPATCH_REFUSED... as above. */
ARCPATCH_API int arcpatch_result_status(const arcpatch_result* result);
/* The failure that ended the call, or NULL when it did what was asked. */
ARCPATCH_API const arcpatch_failure* arcpatch_result_failure(const arcpatch_result* result);
/* The JSON document of the call, when the request asked for it; else NULL. */
ARCPATCH_API const char* arcpatch_result_document(const arcpatch_result* result);

/* The events the result keeps (arcpatch_request_keep_events), however the call ended: those told
 * before a failure too. Each is the event as it was told, `size` and every field; its strings
 * and digest are the result's copies, valid until arcpatch_result_free. NULL past the count. */
ARCPATCH_API size_t arcpatch_result_event_count(const arcpatch_result* result);
ARCPATCH_API const arcpatch_event* arcpatch_result_event(const arcpatch_result* result, size_t at);
/* 1 when the result kept every event of the kinds asked for; 0 when memory ran short while it
 * kept them: the call went on (it may have been writing inside the archive), and the events are
 * those kept before. */
ARCPATCH_API int arcpatch_result_events_complete(const arcpatch_result* result);

typedef enum arcpatch_failure_kind {
  ARCPATCH_FAILURE_REFUSED = 1,      /* the archive is as it was */
  ARCPATCH_FAILURE_BAD_REQUEST = 2,  /* the request asks for what is not there */
  ARCPATCH_FAILURE_MAY_DIFFER = 3,   /* bytes may differ: arcpatch_failure_damage says which */
  ARCPATCH_FAILURE_STOPPED = 4,      /* cancelled: arcpatch_failure_stop says with what */
  ARCPATCH_FAILURE_OUT_OF_MEMORY = 5 /* refused for want of memory */
} arcpatch_failure_kind;

ARCPATCH_API int arcpatch_failure_kind_of(const arcpatch_failure* failure);
/* What the message is about: the archive, a replacement file, the patch; "" when nothing. */
ARCPATCH_API const char* arcpatch_failure_file(const arcpatch_failure* failure);
/* What went wrong, with the numbers that explain it. */
ARCPATCH_API const char* arcpatch_failure_message(const arcpatch_failure* failure);
/* What may differ, for ARCPATCH_FAILURE_MAY_DIFFER; "" otherwise. */
ARCPATCH_API const char* arcpatch_failure_damage(const arcpatch_failure* failure);
/* The number the cancel callback gave, for ARCPATCH_FAILURE_STOPPED; else 0. */
ARCPATCH_API int arcpatch_failure_stop(const arcpatch_failure* failure);
/* The entries the failure is about, ascending, each once. */
ARCPATCH_API size_t arcpatch_failure_entry_count(const arcpatch_failure* failure);
ARCPATCH_API int32_t arcpatch_failure_entry(const arcpatch_failure* failure, size_t at);
/* For a refusal because handles given to arcpatch_request_keep_out are one of the mode's files:
 * how many of them are, and each one (as it was given, -1 past the count), in the order they
 * were given. Every handle is looked at before the refusal, whose message names the first; a
 * caller that writes to such a handle stops doing so before it says why the mode was refused.
 * 0 for any other failure. */
ARCPATCH_API size_t arcpatch_failure_kept_out_count(const arcpatch_failure* failure);
ARCPATCH_API intptr_t arcpatch_failure_kept_out(const arcpatch_failure* failure, size_t at);

/* ---------------------------------------------------------------------------------------------
 * Files.
 */
typedef enum arcpatch_file_kind {
  ARCPATCH_FILE_OTHER = 0, /* no patch file: an archive, anything else, or a file not read */
  ARCPATCH_FILE_PATCH = 1  /* a patch file, by its magic (its contents are not checked) */
} arcpatch_file_kind;

/* What the file at `path` is, by its first bytes alone, as a listing tells a patch file from an
 * archive: for a program that names a patch file given where an archive goes, say. A file that
 * cannot be opened or read is ARCPATCH_FILE_OTHER: the mode that opens it then says why. */
ARCPATCH_API int arcpatch_file_kind_of(const char* path);

#ifdef __cplusplus
}
#endif

#endif
