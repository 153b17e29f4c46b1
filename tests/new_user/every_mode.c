/* every_mode WORKDIR: runs every mode of the installed libarcpatch on an archive it makes in
 * WORKDIR (an empty folder), written from docs/library.md and arcpatch.h alone, and checks what
 * each call gives against the README's account of the archive and of each mode. Says every
 * mismatch, and exits 1 when there was one. */
/* mkdir, which strict C99 leaves out */
#define _POSIX_C_SOURCE 200809L
#include <arcpatch.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Sizes the data tables, the archive's own tables and the loops. Raising it means adding a string
   to original_data as well: a missing initialiser would be a null pointer, which make_original and
   entry_offset pass to strlen. */
#define ENTRIES 4
/* Room in one recorder. Events past this number are dropped by record_event, so a call whose
   events are counted or searched has to stay within it. */
#define MAX_EVENTS 64
/* Holds a whole file in memory. The largest archive built here is the patched one at 512 bytes, so
   longer test data has room, but the builders copy without checking this limit. */
#define MAX_BYTES 4096
#define PATH_BYTES 1024

/* Number of failed checks so far. It only grows, and main turns it into the exit status once the
   last mode has run. */
static int failures;

/* Reports a mismatch and carries on, so one run shows as many mismatches as it can. Because it
   does not return, code after a failed check must cope with the failed state itself, which is why
   later conditions test a pointer for NULL again before using it. The message arguments are
   evaluated only on failure, and CHECK(0, ...) reports unconditionally. */
#define CHECK(cond, ...)                              \
  do {                                                \
    if (!(cond)) {                                    \
      fprintf(stderr, "every_mode.c:%d: ", __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fprintf(stderr, "\n");                          \
      failures++;                                     \
    }                                                 \
  } while (0)

/* The archive this program makes: entry 2 is a movie, its data holds ENIC. */
static const char* const original_data[ENTRIES] = {
    "entry zero text", "entry one", "ENIC movie data, forty bytes long ....", "three!"};
/* A different word for each entry, so a record that came back with another entry's word would show
   up in the list check and in the byte comparisons. */
static const uint32_t opaque_words[ENTRIES] = {0xc0de0000u, 0xc0de0001u, 0xc0de0002u, 0xc0de0003u};
/* The replacements: a longer text for entry 1, new movie data of the same size for entry 2,
 * and entry 3's own data, which a run that skips unchanged files leaves alone. */
static const char new_text[] = "entry one, now a good deal longer";
/* Must stay as long as original_data[2], 38 bytes. make_patched copies it over the old data
   without touching the record, and list_archive takes the movie's size from the original string. */
static const char new_movie[] = "ENIC the new movie, just as long .....";

/* A file image with its length. Only the first length bytes count as content; expect_file never
   looks past them. */
typedef struct buffer {
  unsigned char bytes[MAX_BYTES];
  long length;
} buffer;

/* ----- bytes and files ------------------------------------------------------------------- */

static void put_u32(unsigned char* at, uint32_t value) {
  /* Writes the low byte first by shifting, so the result does not depend on the host's byte order
     or on the alignment of the target: 0xc0de0001 becomes 01 00 de c0. */
  at[0] = (unsigned char)(value & 0xff);
  at[1] = (unsigned char)((value >> 8) & 0xff);
  at[2] = (unsigned char)((value >> 16) & 0xff);
  at[3] = (unsigned char)((value >> 24) & 0xff);
}

/* The entry count, then one 4-byte skip word and one 12-byte record per entry: 4 + 16 + 48 = 68
   bytes for four entries. The first entry's data starts right there. */
static long header_bytes(void) { return 4 + 4L * ENTRIES + 12L * ENTRIES; }

/* Overwrites the whole 12-byte record as size, offset and opaque word. The opaque word is the same
   on each call for an entry, so repointing a record, as make_patched does, keeps it. */
static void set_record(buffer* archive, int entry, uint32_t size, uint32_t offset) {
  /* Records follow the count and the skip block, so entry 1's record is at 4 + 16 + 12 = 32. */
  unsigned char* record = archive->bytes + 4 + 4 * ENTRIES + 12 * entry;
  put_u32(record, size);
  put_u32(record + 4, offset);
  put_u32(record + 8, opaque_words[entry]);
}

/* Where an entry's data lies in the original archive, found by adding up the lengths of those
   before it, since they are packed without gaps. The four start at 68, 83, 92 and 130. Passing
   ENTRIES is allowed and gives the end of the data, 136, which is also the original file's length. */
static long entry_offset(int entry) {
  long offset = header_bytes();
  int i;
  for (i = 0; i < entry; i++) offset += (long)strlen(original_data[i]);
  return offset;
}

/* Builds the expected original from the tables alone, without calling the library, so it can serve
   both as input and as the yardstick for undo and revert. */
static void make_original(buffer* archive) {
  int entry;
  /* Clears the bytes past the archive's end too. make_patched relies on this: it extends the
     length over them and expects the fill around the appended text to be zero. */
  memset(archive, 0, sizeof *archive);
  put_u32(archive->bytes, ENTRIES);
  /* The skip block: bytes the tool must carry through untouched. */
  memset(archive->bytes + 4, 0x5a, 4 * ENTRIES);
  for (entry = 0; entry < ENTRIES; entry++) {
    size_t size = strlen(original_data[entry]);
    set_record(archive, entry, (uint32_t)size, (uint32_t)entry_offset(entry));
    memcpy(archive->bytes + entry_offset(entry), original_data[entry], size);
  }
  /* The offset just past the last entry, 136, doubles as the file length. */
  archive->length = entry_offset(ENTRIES);
}

/* Next multiple of 256 for a value of zero or more; a multiple stays as it is. So 136 gives 391 /
   256 * 256 = 256, while 256 gives 511 / 256 * 256 = 256. */
static long round_up(long value) { return (value + 255) / 256 * 256; }

/* What the README says a patch run makes of the original: entry 1's new text at the end on the
 * next 256-byte boundary, zero bytes before it and after it up to the following boundary, its
 * record pointing there; entry 2's movie data over its old data; entry 3 unchanged. */
static long appended_at(void) { return round_up(entry_offset(ENTRIES)); }

/* Builds the expected patched archive on top of a fresh original. Entry 1's old nine bytes stay
   where they were at 83, now without a record pointing to them, and the expected bytes must
   include them. */
static void make_patched(buffer* archive) {
  long at;
  make_original(archive);
  at = appended_at();
  memcpy(archive->bytes + at, new_text, strlen(new_text));
  /* The text runs from 256 to 289 and the file is filled up to 512. No bytes need writing for
     that, as the buffer is already zero there. */
  archive->length = round_up(at + (long)strlen(new_text));
  /* Only entry 1's record changes, to size 33 and offset 256. The movie keeps its size and place,
     so its record stays valid. */
  set_record(archive, 1, (uint32_t)strlen(new_text), (uint32_t)at);
  memcpy(archive->bytes + entry_offset(2), new_movie, strlen(new_movie));
}

/* Returns 0 only when every byte was taken and the close succeeded. Callers turn a failure into a
   reported mismatch. */
static int write_file(const char* path, const void* bytes, size_t length) {
  FILE* file = fopen(path, "wb");
  int ok;
  if (file == NULL) return -1;
  ok = fwrite(bytes, 1, length, file) == length;
  /* fclose stands first in the condition so that the file is closed even after a short write. Its
     result matters because buffered bytes may reach the disk only now, and a full disk would show
     up here. */
  ok = fclose(file) == 0 && ok;
  return ok ? 0 : -1;
}

/* Reads at most MAX_BYTES and sets the length to what was read. When the file cannot be opened,
   the buffer is left untouched, so its length must not be used after a -1. */
static int read_file(const char* path, buffer* into) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return -1;
  into->length = (long)fread(into->bytes, 1, sizeof into->bytes, file);
  fclose(file);
  return 0;
}

/* Compares a file on disk with an expected image. A wrong length does not end the comparison: the
   common part is still searched, which tells a cut or extended file from one with different
   contents. */
static void expect_file(const char* path, const buffer* expected, const char* what) {
  buffer actual;
  long at;
  if (read_file(path, &actual) != 0) {
    CHECK(0, "%s: cannot read %s", what, path);
    return;
  }
  CHECK(actual.length == expected->length, "%s: %s is %ld bytes, expected %ld", what, path,
        actual.length, expected->length);
  for (at = 0; at < actual.length && at < expected->length; at++) {
    if (actual.bytes[at] != expected->bytes[at]) {
      CHECK(0, "%s: %s differs first at byte %ld: %u, expected %u", what, path, at,
            actual.bytes[at], expected->bytes[at]);
      /* Stops at the first difference, as one shifted byte would otherwise print a line for nearly
         all the bytes after it. */
      return;
    }
  }
}

/* Wraps a string in a buffer so that expect_file can do the comparison. The terminating zero is
   left out, since the files hold the bare text, and the string must fit in MAX_BYTES. */
static void expect_file_text(const char* path, const char* text, const char* what) {
  buffer expected;
  expected.length = (long)strlen(text);
  memcpy(expected.bytes, text, strlen(text));
  expect_file(path, &expected, what);
}

/* The target must have room for PATH_BYTES, because that size is assumed here rather than passed.
   A longer path is cut to fit and still terminated. */
static void join(char* out, const char* dir, const char* name) {
  snprintf(out, PATH_BYTES, "%s/%s", dir, name);
}

/* A folder that already exists counts as success. The || binds tighter than the ?:, so the whole
   test picks between 0 and -1, and errno is read only when mkdir has failed. */
static int make_dir(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST ? 0 : -1; }

/* ----- events ---------------------------------------------------------------------------- */

/* The fields of one event this program looks at, copied out: an event's strings live only
 * until its callback returns. */
typedef struct seen_event {
  /* The meaning of the numeric fields depends on the kind of event, so a check must first find the
     event by kind and then read only the fields that kind uses. */
  int kind;
  int32_t entry;
  int64_t offset, size, old_size, fill_before, fill_after, count, bytes, archive_entries;
  uint32_t opaque, flags;
  int verdict, problem;
  char name[256], text[256], reason[512];
} seen_event;

/* What the two callbacks gather during one call. Events are kept in the order they arrive, which
   the lookups by position depend on. new_request clears it before each call. */
typedef struct recorder {
  seen_event events[MAX_EVENTS];
  int count;
  int first_phase, last_phase, progress_calls;
} recorder;

/* Turns a NULL string into an empty one and cuts a long one to the room given, so the checks can
   use strcmp, strstr or a look at the first character without testing for NULL. */
static void copy_text(char* to, size_t room, const char* from) {
  snprintf(to, room, "%s", from == NULL ? "" : from);
}

/* Event callback, given the recorder as its user pointer. It returns 0 both for a stored and for a
   dropped event, so a full recorder does not change what the callback tells the library. */
static int record_event(const arcpatch_event* event, void* user) {
  recorder* into = user;
  seen_event* seen;
  if (into->count == MAX_EVENTS) return 0;
  seen = &into->events[into->count++];
  seen->kind = event->kind;
  seen->entry = event->entry;
  seen->offset = event->offset;
  seen->size = event->size_bytes;
  seen->old_size = event->old_size;
  seen->fill_before = event->fill_before;
  seen->fill_after = event->fill_after;
  seen->count = event->count;
  seen->bytes = event->bytes;
  seen->archive_entries = event->archive_entries;
  seen->opaque = event->opaque;
  seen->flags = event->flags;
  seen->verdict = event->verdict;
  seen->problem = event->problem;
  copy_text(seen->name, sizeof seen->name, event->name);
  copy_text(seen->text, sizeof seen->text, event->text);
  copy_text(seen->reason, sizeof seen->reason, event->reason);
  return 0;
}

static void record_progress(const arcpatch_progress* progress, void* user) {
  recorder* into = user;
  /* The counter is zero only on the first call, so first_phase is set once while last_phase is
     overwritten each time. Phases in between are not kept. */
  if (into->progress_calls++ == 0) into->first_phase = progress->phase;
  into->last_phase = progress->phase;
}

/* The n-th (from 0) event of a kind, or NULL. */
static const seen_event* find_event(const recorder* events, int kind, int n) {
  int i;
  for (i = 0; i < events->count; i++) {
    /* n is counted down only when the kind matches, because && skips the decrement otherwise. With
       n = 1 the first match lowers it to 0 and the second is returned. The pointer leads into the
       recorder, so it is stale once new_request clears that recorder for another call. */
    if (events->events[i].kind == kind && n-- == 0) return &events->events[i];
  }
  return NULL;
}

static int count_events(const recorder* events, int kind) {
  int i, n = 0;
  /* The comparison yields 1 or 0, so adding it up counts the matches. */
  for (i = 0; i < events->count; i++) n += events->events[i].kind == kind;
  return n;
}

/* ----- calls ----------------------------------------------------------------------------- */

typedef struct call {
  arcpatch_request* request;
  recorder events;
} call;

/* Starts a call with the settings all modes share; the caller then adds those of its mode to the
   request. The library gets a pointer to the recorder inside the call, so the call must stay in
   place until the run is over. A call can be used again after run_expecting, which has freed the
   earlier request. */
static arcpatch_request* new_request(call* into, arcpatch_mode mode, const char* archive) {
  memset(&into->events, 0, sizeof into->events);
  into->request = arcpatch_request_new(mode);
  if (into->request == NULL || arcpatch_request_set_archive(into->request, archive) != 0 ||
      arcpatch_request_set_events(into->request, record_event, &into->events) != 0 ||
      arcpatch_request_set_progress(into->request, record_progress, &into->events) != 0) {
    fprintf(stderr, "every_mode.c: out of memory\n");
    /* Without a request no mode can be tried, so this ends the program instead of counting a
       mismatch. */
    exit(1);
  }
  return into->request;
}

/* Runs the call, checks the status it ends with and that progress went from STARTING to DONE,
 * and frees the request; the result is the caller's to free. */
static arcpatch_result* run_expecting(call* the_call, int status, const char* what) {
  arcpatch_result* result = arcpatch_run(the_call->request);
  /* Taken from the result, so it is used only while that result is alive; callers that look at the
     failure free the result last. */
  const arcpatch_failure* failure = arcpatch_result_failure(result);
  CHECK(result != NULL, "%s: arcpatch_run gave NULL", what);
  CHECK(arcpatch_result_status(result) == status, "%s: status %d, expected %d (%s: %s)", what,
        arcpatch_result_status(result), status, failure ? arcpatch_failure_file(failure) : "",
        failure ? arcpatch_failure_message(failure) : "no failure");
  /* A failure must be there exactly when the expected status is not ARCPATCH_DONE. Both sides are
     truth values, so this catches a missing failure as well as an unexpected one. */
  CHECK((failure == NULL) == (status == ARCPATCH_DONE), "%s: failure %s with status %d", what,
        failure ? "set" : "NULL", status);
  CHECK(the_call->events.first_phase == ARCPATCH_PHASE_STARTING &&
            the_call->events.last_phase == ARCPATCH_PHASE_DONE,
        "%s: progress went from phase %d to %d, expected STARTING to DONE", what,
        the_call->events.first_phase, the_call->events.last_phase);
  arcpatch_request_free(the_call->request);
  /* Clears the freed pointer so the call does not keep a dangling one. */
  the_call->request = NULL;
  return result;
}

/* For calls that must succeed and whose result holds nothing more to check. The events live in the
   call, not in the result, so they can still be searched afterwards. */
static void run_done(call* the_call, const char* what) {
  arcpatch_result_free(run_expecting(the_call, ARCPATCH_DONE, what));
}

/* ----- the modes ------------------------------------------------------------------------- */

typedef struct workspace {
  char archive[PATH_BYTES], edits[PATH_BYTES], extracted[PATH_BYTES], patch[PATH_BYTES];
  char copy[PATH_BYTES], other[PATH_BYTES], manifest[PATH_BYTES], spare[PATH_BYTES];
  char spare_manifest[PATH_BYTES];
} workspace;

/* Writes the replacements under five-digit names that carry the entry number. Each step is skipped
   once an earlier one has failed, so a single message covers them all. Entry 0 gets no file and
   must come through unchanged. */
static void make_edits(const workspace* at) {
  char path[PATH_BYTES];
  int ok = make_dir(at->edits) == 0;
  join(path, at->edits, "00001.raw");
  ok = ok && write_file(path, new_text, strlen(new_text)) == 0;
  join(path, at->edits, "00002.raw");
  ok = ok && write_file(path, new_movie, strlen(new_movie)) == 0;
  join(path, at->edits, "00003.raw");
  ok = ok && write_file(path, original_data[3], strlen(original_data[3])) == 0;
  CHECK(ok, "cannot write the replacement files in %s", at->edits);
}

static void write_archive(const char* path, const buffer* archive) {
  CHECK(write_file(path, archive->bytes, (size_t)archive->length) == 0, "cannot write %s", path);
}

/* Checks the events of a run that writes the new data. Patching from a folder and applying a patch
   file must report the same, so patch_run and apply_patch share it. */
static void expect_run_events(const recorder* events, const char* what) {
  const seen_event* appended = find_event(events, ARCPATCH_EVENT_APPENDED, 0);
  const seen_event* movie = find_event(events, ARCPATCH_EVENT_MOVIE_ENTRY, 0);
  long at = appended_at();
  CHECK(count_events(events, ARCPATCH_EVENT_APPENDED) == 1, "%s: %d APPENDED events, expected 1",
        what, count_events(events, ARCPATCH_EVENT_APPENDED));
  /* With the data here: entry 1 at 256, 33 bytes long, with 256 - 136 = 120 zero bytes before it
     and 512 - 256 - 33 = 223 after it. */
  CHECK(appended != NULL && appended->entry == 1 && appended->offset == at &&
            appended->size == (int64_t)strlen(new_text) &&
            appended->fill_before == at - entry_offset(ENTRIES) &&
            appended->fill_after ==
                round_up(at + (long)strlen(new_text)) - at - (long)strlen(new_text),
        "%s: APPENDED is not entry 1 at %ld with its fills", what, at);
  CHECK(movie != NULL && movie->entry == 2 && movie->offset == entry_offset(2) &&
            movie->size == (int64_t)strlen(new_movie) &&
            movie->old_size == (int64_t)strlen(original_data[2]),
        "%s: MOVIE_ENTRY is not entry 2 over its old data", what);
}

static void patch_run(const workspace* at) {
  call patch;
  buffer expected;
  const seen_event *started, *unchanged;
  new_request(&patch, ARCPATCH_MODE_PATCH, at->archive);
  arcpatch_request_set_directory(patch.request, at->edits);
  arcpatch_request_set_skip_unchanged(patch.request, 1);
  arcpatch_request_set_measure(patch.request, 1);
  run_done(&patch, "patch run");
  started = find_event(&patch.events, ARCPATCH_EVENT_RUN_STARTED, 0);
  /* The count covers the files offered, not those written: entry 3's file is included although it
     turns out unchanged, giving 3 files and 33 + 38 + 6 = 77 bytes. */
  CHECK(started != NULL && started->count == 3 &&
            started->bytes ==
                (int64_t)(strlen(new_text) + strlen(new_movie) + strlen(original_data[3])),
        "patch run: RUN_STARTED does not count 3 files and their bytes");
  expect_run_events(&patch.events, "patch run");
  unchanged = find_event(&patch.events, ARCPATCH_EVENT_UNCHANGED, 0);
  CHECK(unchanged != NULL && unchanged->entry == 3, "patch run: entry 3 not told unchanged");
  make_patched(&expected);
  /* The events say what the run reported; this compares what it really left on disk. */
  expect_file(at->archive, &expected, "patch run");
}

/* Expects the archive as patch_run left it, so it has to come before undo_run. */
static void list_archive(const workspace* at) {
  call list;
  buffer patched;
  const seen_event* summary;
  int entry;
  long referenced = 0;
  new_request(&list, ARCPATCH_MODE_LIST, at->archive);
  run_done(&list, "list");
  make_patched(&patched);
  summary = find_event(&list.events, ARCPATCH_EVENT_ARCHIVE_LISTED, 0);
  /* Adds up the data that records point to after the patch: 15 + 33 + 38 + 6 = 92 bytes. The old
     movie's length stands in for the new one's, which is the same. */
  for (entry = 0; entry < ENTRIES; entry++) {
    referenced += (long)strlen(entry == 1 ? new_text : original_data[entry]);
  }
  /* Unreferenced is what remains without header and live data: 512 - 68 - 92 = 352. That is entry
     1's old 9 bytes plus the fills of 120 and 223. */
  CHECK(summary != NULL && summary->size == patched.length && summary->count == ENTRIES &&
            summary->bytes == patched.length - header_bytes() - referenced,
        "list: ARCHIVE_LISTED is not %ld bytes, %d entries, %ld unreferenced", patched.length,
        ENTRIES, patched.length - header_bytes() - referenced);
  CHECK(count_events(&list.events, ARCPATCH_EVENT_LISTED_ENTRY) == ENTRIES,
        "list: %d entries listed", count_events(&list.events, ARCPATCH_EVENT_LISTED_ENTRY));
  for (entry = 0; entry < ENTRIES; entry++) {
    const seen_event* listed = find_event(&list.events, ARCPATCH_EVENT_LISTED_ENTRY, entry);
    /* Only entry 1 has moved. The movie was overwritten in place and the others were not touched,
       so their original offsets still hold. */
    long offset = entry == 1 ? appended_at() : entry_offset(entry);
    long size = (long)strlen(entry == 1 ? new_text : original_data[entry]);
    CHECK(listed != NULL && listed->entry == entry && listed->offset == offset &&
              listed->size == size && listed->opaque == opaque_words[entry] &&
              listed->problem == ARCPATCH_RECORD_SOUND,
          "list: entry %d is not at %ld, %ld bytes, opaque %#x, sound", entry, offset, size,
          (unsigned)opaque_words[entry]);
  }
}

/* Takes all entries out of the patched archive, since no entries are set on the request. Names are
   the entry number in five digits, as in the replacement folder, and the events must come in entry
   order. */
static void extract_all(const workspace* at) {
  call extract;
  char path[PATH_BYTES], name[16];
  int entry;
  CHECK(make_dir(at->extracted) == 0, "cannot make %s", at->extracted);
  new_request(&extract, ARCPATCH_MODE_EXTRACT, at->archive);
  arcpatch_request_set_directory(extract.request, at->extracted);
  run_done(&extract, "extract");
  CHECK(count_events(&extract.events, ARCPATCH_EVENT_EXTRACTED) == ENTRIES,
        "extract: %d EXTRACTED events", count_events(&extract.events, ARCPATCH_EVENT_EXTRACTED));
  for (entry = 0; entry < ENTRIES; entry++) {
    snprintf(name, sizeof name, "%05d.raw", entry);
    join(path, at->extracted, name);
    {
      const seen_event* extracted = find_event(&extract.events, ARCPATCH_EVENT_EXTRACTED, entry);
      CHECK(extracted != NULL && extracted->entry == entry && strcmp(extracted->name, path) == 0,
            "extract: EXTRACTED %d is not entry %d to %s", entry, entry, path);
    }
    /* Entries 1 and 2 must come out with their new data, which shows that extraction follows the
       changed record and reads the overwritten movie. */
    expect_file_text(path,
                     entry == 1   ? new_text
                     : entry == 2 ? new_movie
                                  : original_data[entry],
                     "extract");
  }
}

/* An entry past the table is a bad request, and nothing is written. */
static void extract_past_the_table(const workspace* at) {
  call extract;
  /* Entries are numbered from 0, so 4 is the first number past a table of four. */
  const int32_t past = ENTRIES;
  arcpatch_result* result;
  const arcpatch_failure* failure;
  new_request(&extract, ARCPATCH_MODE_EXTRACT, at->archive);
  arcpatch_request_set_directory(extract.request, at->extracted);
  arcpatch_request_set_entries(extract.request, &past, 1);
  result = run_expecting(&extract, ARCPATCH_USAGE, "extract past the table");
  failure = arcpatch_result_failure(result);
  CHECK(failure != NULL && arcpatch_failure_kind_of(failure) == ARCPATCH_FAILURE_BAD_REQUEST,
        "extract past the table: not a bad request");
  /* The failure read above belongs to this result, so the result is freed only after the check. */
  arcpatch_result_free(result);
}

/* Takes the archive from its patched state back to the original. The dry run comes first and must
   leave the patched bytes alone; a real undo before it would leave nothing to compare. */
static void undo_run(const workspace* at) {
  call undo;
  buffer original, patched;
  const seen_event* planned;
  make_original(&original);
  make_patched(&patched);
  new_request(&undo, ARCPATCH_MODE_UNDO, at->archive);
  arcpatch_request_set_dry_run(undo.request, 1);
  run_done(&undo, "undo, dry run");
  expect_file(at->archive, &patched, "undo, dry run");
  new_request(&undo, ARCPATCH_MODE_UNDO, at->archive);
  run_done(&undo, "undo");
  planned = find_event(&undo.events, ARCPATCH_EVENT_UNDO_PLANNED, 0);
  /* In this event size is the length before the undo, 512, and old_size the length it goes back
     to, 136. */
  CHECK(planned != NULL && planned->size == patched.length &&
            planned->old_size == original.length && planned->count > 0,
        "undo: UNDO_PLANNED is not from %ld bytes back to %ld", patched.length, original.length);
  expect_file(at->archive, &original, "undo");
}

/* Compares the replacement folder with the original archive, so undo_run must have restored it
   first; against the patched one the replacements would already be in place. The patch file
   written here is what the listing, apply, revert and status checks work on. */
static void make_patch(const workspace* at) {
  call make;
  buffer original, patch_file;
  const seen_event *left_out, *written, *added_text, *added_movie;
  make_original(&original);
  new_request(&make, ARCPATCH_MODE_MAKE_PATCH, at->archive);
  arcpatch_request_set_directory(make.request, at->edits);
  arcpatch_request_set_patch(make.request, at->patch);
  arcpatch_request_set_description(make.request, "a longer text, a new movie");
  run_done(&make, "make patch");
  expect_file(at->archive, &original, "make patch leaves the archive alone");
  left_out = find_event(&make.events, ARCPATCH_EVENT_LEFT_OUT, 0);
  CHECK(left_out != NULL && left_out->entry == 3, "make patch: entry 3 not left out");
  added_text = find_event(&make.events, ARCPATCH_EVENT_ADDED, 0);
  added_movie = find_event(&make.events, ARCPATCH_EVENT_ADDED, 1);
  /* The longer text does not fit in entry 1's old place and is marked as appended, while the movie
     of equal size is marked as in place. The two ADDED events are expected in entry order. */
  CHECK(added_text != NULL && added_text->entry == 1 &&
            !(added_text->flags & ARCPATCH_ENTRY_IN_PLACE),
        "make patch: entry 1 not added as appended");
  CHECK(added_movie != NULL && added_movie->entry == 2 &&
            (added_movie->flags & ARCPATCH_ENTRY_IN_PLACE),
        "make patch: entry 2 not added in place");
  written = find_event(&make.events, ARCPATCH_EVENT_PATCH_WRITTEN, 0);
  CHECK(read_file(at->patch, &patch_file) == 0, "make patch: no %s", at->patch);
  /* Two entries, as entry 3 was left out. The reported size is held against the file just read
     back. */
  CHECK(written != NULL && written->count == 2 && written->size == patch_file.length,
        "make patch: PATCH_WRITTEN is not 2 entries, %ld bytes", patch_file.length);
}

/* The part after the last slash, or the whole path when it has none. The result points into the
   argument and lives as long as it does. */
static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == NULL ? path : slash + 1;
}

/* LIST of a patch file, named where the archive goes. */
static void list_patch(const workspace* at) {
  call list;
  buffer patch_file;
  const seen_event *summary, *text, *movie;
  read_file(at->patch, &patch_file);
  new_request(&list, ARCPATCH_MODE_LIST, at->patch);
  run_done(&list, "list the patch");
  summary = find_event(&list.events, ARCPATCH_EVENT_PATCH_LISTED, 0);
  /* The patch names its archive without the folder. The count here is that of the archive's table,
     4, and not the number of entries the patch changes, which is checked through the PATCH_ENTRY
     events. */
  CHECK(summary != NULL && strcmp(summary->name, base_name(at->archive)) == 0 &&
            strcmp(summary->text, "a longer text, a new movie") == 0 && summary->count == ENTRIES &&
            summary->size == patch_file.length,
        "list the patch: PATCH_LISTED is not for %s, %d entries, %ld bytes, with the description",
        base_name(at->archive), ENTRIES, patch_file.length);
  CHECK(summary != NULL && (summary->flags & ARCPATCH_PATCH_CARRIES_NO_OVERWRITTEN_DATA),
        "list the patch: a patch made without revertible does not say it lacks the movie's old "
        "data");
  CHECK(count_events(&list.events, ARCPATCH_EVENT_PATCH_ENTRY) == 2, "list the patch: %d entries",
        count_events(&list.events, ARCPATCH_EVENT_PATCH_ENTRY));
  text = find_event(&list.events, ARCPATCH_EVENT_PATCH_ENTRY, 0);
  movie = find_event(&list.events, ARCPATCH_EVENT_PATCH_ENTRY, 1);
  /* The offset is where the old data lies in the original archive, 83, not where an apply would
     append the new text. */
  CHECK(text != NULL && text->entry == 1 && text->old_size == (int64_t)strlen(original_data[1]) &&
            text->size == (int64_t)strlen(new_text) && text->offset == entry_offset(1) &&
            !(text->flags & ARCPATCH_ENTRY_IN_PLACE),
        "list the patch: entry 1 is not %d to %d bytes from offset %ld",
        (int)strlen(original_data[1]), (int)strlen(new_text), entry_offset(1));
  CHECK(movie != NULL && movie->entry == 2 &&
            movie->old_size == (int64_t)strlen(original_data[2]) &&
            movie->size == (int64_t)strlen(new_movie) && movie->offset == entry_offset(2) &&
            (movie->flags & ARCPATCH_ENTRY_IN_PLACE),
        "list the patch: entry 2 is not a movie in place at %ld", entry_offset(2));
}

/* Expects one verdict each for entries 1 and 2, the ones the patch holds, with the same outcome
   and no reason given. The n-th verdict must be for entry n + 1. */
static void expect_verdicts(const recorder* events, int verdict, const char* words,
                            const char* what) {
  int n;
  CHECK(count_events(events, ARCPATCH_EVENT_VERDICT) == 2, "%s: %d verdicts, expected 2", what,
        count_events(events, ARCPATCH_EVENT_VERDICT));
  for (n = 0; n < 2; n++) {
    const seen_event* seen = find_event(events, ARCPATCH_EVENT_VERDICT, n);
    CHECK(seen != NULL && seen->entry == n + 1 && seen->verdict == verdict &&
              strcmp(seen->text, words) == 0 && seen->reason[0] == '\0',
          "%s: verdict %d is not entry %d, \"%s\"", what, n, n + 1, words);
  }
}

static void apply_patch(const workspace* at) {
  call apply;
  buffer original, patched;
  make_original(&original);
  make_patched(&patched);
  /* Works on a copy, so the original archive stays as it is for make_manifest later. */
  write_archive(at->copy, &original);

  new_request(&apply, ARCPATCH_MODE_APPLY, at->copy);
  arcpatch_request_set_patch(apply.request, at->patch);
  arcpatch_request_set_dry_run(apply.request, 1);
  run_done(&apply, "apply, dry run");
  /* A dry run gives the same verdicts as a real one; what sets it apart is that the file
     afterwards still equals the original. */
  expect_verdicts(&apply.events, ARCPATCH_VERDICT_APPLY, "apply", "apply, dry run");
  expect_file(at->copy, &original, "apply, dry run");

  new_request(&apply, ARCPATCH_MODE_APPLY, at->copy);
  arcpatch_request_set_patch(apply.request, at->patch);
  run_done(&apply, "apply");
  expect_verdicts(&apply.events, ARCPATCH_VERDICT_APPLY, "apply", "apply");
  expect_run_events(&apply.events, "apply");
  /* Applying the patch must give the same bytes as the direct patch run did, so both are held
     against make_patched. */
  expect_file(at->copy, &patched, "apply");
}

/* Needs the copy as apply_patch left it, with the patch in it. Afterwards the copy is the original
   again, which manifest_and_status relies on. */
static void revert_patch(const workspace* at) {
  call revert;
  buffer reverted;
  const seen_event* cut;
  const seen_event* unreferenced;
  /* The records go back, the movie gets its old data, and the appended text, which ends the
   * archive, is cut off with the zero bytes around it: the original, byte for byte. */
  make_original(&reverted);

  new_request(&revert, ARCPATCH_MODE_REVERT, at->copy);
  arcpatch_request_set_patch(revert.request, at->patch);
  run_done(&revert, "revert");
  expect_verdicts(&revert.events, ARCPATCH_VERDICT_REVERT, "revert", "revert");
  CHECK(count_events(&revert.events, ARCPATCH_EVENT_RECORD_RESTORED) == 2,
        "revert: %d records restored",
        count_events(&revert.events, ARCPATCH_EVENT_RECORD_RESTORED));
  cut = find_event(&revert.events, ARCPATCH_EVENT_TAIL_CUT, 0);
  /* size is the length before the cut, 512, and old_size the length after it, 136. */
  CHECK(cut != NULL && cut->size == round_up(appended_at() + (long)strlen(new_text)) &&
            cut->old_size == entry_offset(ENTRIES),
        "revert: TAIL_CUT is not from the patched length to the original %ld",
        entry_offset(ENTRIES));
  /* The event is expected even with nothing to report: the appended text was cut off, so the count
     is 0. */
  unreferenced = find_event(&revert.events, ARCPATCH_EVENT_LEFT_UNREFERENCED, 0);
  CHECK(unreferenced != NULL && unreferenced->count == 0,
        "revert: LEFT_UNREFERENCED counts data that was cut off");
  expect_file(at->copy, &reverted, "revert");
}

/* An archive whose entry 1 is neither the data the patch was made from nor its new data: the
 * whole patch is refused, entry 1 named, and not a byte changes. */
static void apply_refused(const workspace* at) {
  call apply;
  buffer other;
  arcpatch_result* result;
  const arcpatch_failure* failure;
  const seen_event *mismatch, *fine;
  make_original(&other);
  /* Changes only the case of the letters. The text is nine bytes like the original, so the size
     and offset in the record still fit, and the mismatch can be found only by looking at the data. */
  memcpy(other.bytes + entry_offset(1), "ENTRY ONE", 9);
  write_archive(at->other, &other);

  new_request(&apply, ARCPATCH_MODE_APPLY, at->other);
  arcpatch_request_set_patch(apply.request, at->patch);
  /* Asks for the document that is searched below for the mode and the status. */
  arcpatch_request_set_document(apply.request, 1);
  result = run_expecting(&apply, ARCPATCH_REFUSED, "apply to another archive");
  failure = arcpatch_result_failure(result);
  CHECK(failure != NULL && arcpatch_failure_kind_of(failure) == ARCPATCH_FAILURE_REFUSED,
        "apply to another archive: failure is not REFUSED");
  /* The accessors need a failure to read from, and the check above only reports a missing one, so
     this guard keeps them from running on NULL. */
  if (failure != NULL) {
    CHECK(strcmp(arcpatch_failure_file(failure), at->patch) == 0,
          "apply to another archive: failure is about \"%s\", not the patch",
          arcpatch_failure_file(failure));
    CHECK(arcpatch_failure_message(failure)[0] != '\0',
          "apply to another archive: the failure has no message");
    CHECK(arcpatch_failure_damage(failure)[0] == '\0' && arcpatch_failure_stop(failure) == 0,
          "apply to another archive: damage or stop set on a refusal");
    CHECK(arcpatch_failure_entry_count(failure) == 1 && arcpatch_failure_entry(failure, 0) == 1,
          "apply to another archive: the failure's entries are not {1}");
  }
  CHECK(arcpatch_result_document(result) != NULL &&
            strstr(arcpatch_result_document(result), "\"mode\":\"apply\"") != NULL &&
            strstr(arcpatch_result_document(result), "\"status\":1") != NULL,
        "apply to another archive: the document is not that of a refused apply");
  mismatch = find_event(&apply.events, ARCPATCH_EVENT_VERDICT, 0);
  fine = find_event(&apply.events, ARCPATCH_EVENT_VERDICT, 1);
  CHECK(mismatch != NULL && mismatch->entry == 1 &&
            mismatch->verdict == ARCPATCH_VERDICT_DOES_NOT_MATCH &&
            strcmp(mismatch->text, "does not match") == 0 &&
            mismatch->size == (int64_t)strlen(original_data[1]) &&
            strstr(mismatch->reason, "entry 1") != NULL,
        "apply to another archive: entry 1's verdict is not \"does not match\" with a reason");
  /* Entry 2 alone could be applied and its verdict says so, yet the patch is refused as a whole.
     That is why the file is compared with its starting state at the end. */
  CHECK(fine != NULL && fine->entry == 2 && fine->verdict == ARCPATCH_VERDICT_APPLY,
        "apply to another archive: entry 2's verdict is not \"apply\"");
  CHECK(count_events(&apply.events, ARCPATCH_EVENT_APPENDED) == 0,
        "apply to another archive: something was appended");
  arcpatch_result_free(result);
  /* other still holds the bytes that were written before the call, changed text included, so this
     shows that the refusal left the file alone. */
  expect_file(at->other, &other, "apply to another archive");
}

/* The manifest of `archive` written to `manifest`: one MANIFEST_WRITTEN of every entry. */
static void make_manifest(const char* archive, const char* manifest, const char* what) {
  call make;
  const seen_event* written;
  new_request(&make, ARCPATCH_MODE_MAKE_MANIFEST, archive);
  arcpatch_request_add_file(make.request, manifest);
  run_done(&make, what);
  written = find_event(&make.events, ARCPATCH_EVENT_MANIFEST_WRITTEN, 0);
  CHECK(written != NULL && written->count == ENTRIES && written->size > 0,
        "%s: MANIFEST_WRITTEN is not of %d entries", what, ENTRIES);
}

/* A verify of `archive` against `manifest` that is done: the release, entry for entry. */
static void verify_matches(const char* archive, const char* manifest, const char* what) {
  call verify;
  const seen_event* verified;
  new_request(&verify, ARCPATCH_MODE_VERIFY, archive);
  arcpatch_request_add_file(verify.request, manifest);
  run_done(&verify, what);
  verified = find_event(&verify.events, ARCPATCH_EVENT_ARCHIVE_VERIFIED, 0);
  /* Needs both the matching flag and a count of 0, with all four entries looked at, so a verify
     that skipped entries would not pass. */
  CHECK(verified != NULL && (verified->flags & ARCPATCH_RELEASE_MATCHES) != 0 &&
            verified->count == 0 && verified->archive_entries == ENTRIES,
        "%s: ARCHIVE_VERIFIED does not say that every entry matches", what);
}

/* A status of the patch on `archive`, which is done whatever it finds. */
static void expect_status(const workspace* at, const char* archive, int state, const char* words,
                          const char* what) {
  call status;
  const seen_event* patch;
  new_request(&status, ARCPATCH_MODE_STATUS, archive);
  arcpatch_request_add_file(status.request, at->patch);
  run_done(&status, what);
  CHECK(count_events(&status.events, ARCPATCH_EVENT_STATUS_ENTRY) == 2,
        "%s: %d STATUS_ENTRY events, expected 2", what,
        count_events(&status.events, ARCPATCH_EVENT_STATUS_ENTRY));
  patch = find_event(&status.events, ARCPATCH_EVENT_PATCH_STATUS, 0);
  /* The state is checked as a number and as words, as the callers pass both. The patch holds two
     entries, hence one STATUS_ENTRY for each and a count of 2. */
  CHECK(patch != NULL && patch->verdict == state && strcmp(patch->text, words) == 0 &&
            patch->count == 2,
        "%s: PATCH_STATUS is not \"%s\" of 2 entries", what, words);
}

/* The original archive is the release its manifest names; the copy, reverted, holds none of the
 * patch. */
static void manifest_and_status(const workspace* at) {
  make_manifest(at->archive, at->manifest, "make manifest");
  verify_matches(at->archive, at->manifest, "verify");
  expect_status(at, at->copy, ARCPATCH_PATCH_NOT_APPLIED, "not applied", "status");
}

/* The patched archive holds entry 1's old text and the zero bytes before its new one, which no
 * record points to: the compaction gives them back, and its manifest still matches after it, as
 * does the patch's status. */
static void compact_patched(const workspace* at) {
  call compact;
  buffer patched, compacted;
  const seen_event* planned;
  make_patched(&patched);
  write_archive(at->spare, &patched);
  /* The manifest has to be made before the compaction. Made afterwards, it would describe the
     compacted archive and could not show that the entries came through intact. */
  make_manifest(at->spare, at->spare_manifest, "make manifest before compact");

  new_request(&compact, ARCPATCH_MODE_COMPACT, at->spare);
  run_done(&compact, "compact");
  planned = find_event(&compact.events, ARCPATCH_EVENT_COMPACTION_PLANNED, 0);
  /* Here old_size is the length before, 512, and size the planned length after, the other way
     round from the undo and the tail cut. The exact new length is left open: it must only be
     smaller, with bytes equal to the difference. */
  CHECK(planned != NULL && planned->old_size == patched.length && planned->size < patched.length &&
            planned->bytes == patched.length - planned->size,
        "compact: COMPACTION_PLANNED does not give back bytes of the %ld", patched.length);
  CHECK(find_event(&compact.events, ARCPATCH_EVENT_COMPACTING_DONE, 0) != NULL,
        "compact: no COMPACTING_DONE");
  /* planned is tested again because a failed check above does not stop the function. The file must
     really have shrunk to the length that was announced. */
  CHECK(
      read_file(at->spare, &compacted) == 0 && planned != NULL && compacted.length == planned->size,
      "compact: the archive is not the planned length");
  verify_matches(at->spare, at->spare_manifest, "verify after compact");
  expect_status(at, at->spare, ARCPATCH_PATCH_APPLIED, "applied", "status after compact");
}

int main(int argc, char** argv) {
  workspace at;
  buffer original;
  if (argc != 2) {
    fprintf(stderr, "usage: every_mode WORKDIR\n");
    return 2;
  }
  /* Compares the library loaded at run time with the header this was compiled against, before any
     other call depends on the two agreeing. */
  CHECK(arcpatch_abi_version() == ARCPATCH_ABI_VERSION, "ABI %d, header %d", arcpatch_abi_version(),
        ARCPATCH_ABI_VERSION);
  join(at.archive, argv[1], "game.arc");
  join(at.edits, argv[1], "edits");
  join(at.extracted, argv[1], "extracted");
  join(at.patch, argv[1], "edits.arcpatch");
  join(at.copy, argv[1], "copy.arc");
  join(at.other, argv[1], "other.arc");
  join(at.manifest, argv[1], "game.apm");
  join(at.spare, argv[1], "spare.arc");
  join(at.spare_manifest, argv[1], "spare.apm");

  make_original(&original);
  /* The starting file for the modes below. They are called in a fixed order, because most continue
     from the files an earlier one left: patch and undo change this archive, make_patch writes the
     patch file, and revert works on the copy that apply changed. */
  write_archive(at.archive, &original);
  make_edits(&at);
  patch_run(&at);
  list_archive(&at);
  extract_all(&at);
  extract_past_the_table(&at);
  undo_run(&at);
  make_patch(&at);
  list_patch(&at);
  apply_patch(&at);
  revert_patch(&at);
  apply_refused(&at);
  manifest_and_status(&at);
  compact_patched(&at);

  /* Mismatches give 1, wrong arguments gave 2 above, and 0 means that all checks held. */
  if (failures != 0) {
    fprintf(stderr, "every_mode.c: %d mismatches\n", failures);
    return 1;
  }
  printf("every_mode.c: every mode as the docs say (libarcpatch %s)\n", arcpatch_version());
  return 0;
}
