/* The header as a C99 caller meets it, compiled with -std=c99 -pedantic: a listing, a patch
 * run and two failures on an archive this program writes, checked byte by byte against the
 * layout that docs/format.md gives. The folder named by the first argument must hold a folder
 * "edits". */
#include <arcpatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ENTRIES 3
#define ENTRY_SIZE 16
/* A 4-byte count, one 4-byte word for each entry and one 12-byte record for each entry come before
   the data: 4 + 12 + 36 = 52 for three entries, so the whole archive is 52 + 48 = 100 bytes. */
#define DATA_START (4 + 16 * ENTRIES)
#define ARCHIVE_LENGTH (DATA_START + ENTRIES * ENTRY_SIZE)
#define NEW_SIZE 40

static int failures = 0;

static void check(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "c99_test: not so: %s\n", what);
    ++failures;
  }
}

/* Lowest byte first, whatever the host's byte order: 0xC0DE is stored as DE C0 00 00. */
static void put32(unsigned char* at, unsigned long value) {
  int i;
  for (i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static unsigned long get32(const unsigned char* at) {
  /* Each byte is widened before its shift: as a plain int, a fourth byte of 0x80 or more shifted
     by 24 would not fit 32 bits. */
  return (unsigned long)at[0] | (unsigned long)at[1] << 8 | (unsigned long)at[2] << 16 |
         (unsigned long)at[3] << 24;
}

static int write_bytes(const char* path, const unsigned char* bytes, size_t count) {
  FILE* file = fopen(path, "wb");
  size_t written;
  if (file == NULL) return -1;
  written = fwrite(bytes, 1, count, file);
  /* fclose stands first in the condition so that the file is closed even after a short write, and
     because buffered bytes may fail to reach the file only then. */
  return fclose(file) == 0 && written == count ? 0 : -1;
}

/* Gives at most room bytes, and 0 for a file that cannot be opened. The callers pass 1024 for an
   archive expected to be 512 long, so one that grew too far shows as a wrong length. */
static size_t read_bytes(const char* path, unsigned char* into, size_t room) {
  FILE* file = fopen(path, "rb");
  size_t got;
  if (file == NULL) return 0;
  got = fread(into, 1, room, file);
  fclose(file);
  return got;
}

struct seen {
  int listed_entries;
  long long archive_length;
  long long entry_count;
  long long appended_offset;
  int appended_entry;
};

static int on_event(const arcpatch_event* event, void* user) {
  struct seen* seen = (struct seen*)user;
  switch (event->kind) {
    case ARCPATCH_EVENT_ARCHIVE_LISTED:
      seen->archive_length = event->size_bytes;
      seen->entry_count = event->count;
      break;
    case ARCPATCH_EVENT_LISTED_ENTRY:
      /* A record is counted only if offset, size and third word all match what main wrote, so a
         wrong one shows as a count below ENTRIES. For entry 1 that is offset 52 + 16 = 68, size 16
         and 0xC0DF. */
      if (event->offset == DATA_START + event->entry * ENTRY_SIZE &&
          event->size_bytes == ENTRY_SIZE && event->opaque == 0xC0DEu + (unsigned)event->entry) {
        ++seen->listed_entries;
      }
      break;
    case ARCPATCH_EVENT_APPENDED:
      seen->appended_entry = event->entry;
      seen->appended_offset = event->offset;
      break;
    default:
      break;
  }
  return 0;
}

static int run_status(arcpatch_request* request, struct seen* seen) {
  arcpatch_result* result;
  int status;
  arcpatch_request_set_events(request, on_event, seen);
  result = arcpatch_run(request);
  status = arcpatch_result_status(result);
  if (status != ARCPATCH_DONE) {
    const arcpatch_failure* failure = arcpatch_result_failure(result);
    fprintf(stderr, "c99_test: status %d: %s: %s\n", status, arcpatch_failure_file(failure),
            arcpatch_failure_message(failure));
  }
  arcpatch_result_free(result);
  return status;
}

int main(int argc, char** argv) {
  unsigned char archive[ARCHIVE_LENGTH];
  unsigned char replacement[NEW_SIZE];
  unsigned char after[1024];
  unsigned char again[1024];
  char archive_path[4096], edits_path[4096], replacement_path[4096], journal_path[4096];
  struct seen seen = {0, 0, 0, 0, -1};
  arcpatch_request* request;
  arcpatch_result* result;
  size_t length;
  int i;

  /* The longest suffix, /game.arc.arcpatch-journal, has 26 characters: with a folder of 4000 and
     the closing zero that makes 4027, within the 4096 of each buffer. */
  if (argc != 2 || strlen(argv[1]) > 4000) return 2;
  sprintf(archive_path, "%s/game.arc", argv[1]);
  sprintf(journal_path, "%s/game.arc.arcpatch-journal", argv[1]);
  sprintf(edits_path, "%s/edits", argv[1]);
  sprintf(replacement_path, "%s/edits/00001.raw", argv[1]);
  /* A journal left in the folder by an earlier run would not belong to the archive written below.
     Its absence is no error, so the result is not looked at. */
  remove(journal_path);

  /* Also fills the words between the count and the records, which nothing below sets. 0x11 differs
     from zero padding and from the replacement's bytes, 0x20 to 0x47, so the three cannot be taken
     for each other. */
  memset(archive, 0x11, sizeof archive);
  put32(archive, ENTRIES);
  for (i = 0; i < ENTRIES; ++i) {
    /* Records start at 16, after the count and three words: entry 1's is at 28, with its size at
       28, its offset at 32 and its third word at 36. */
    unsigned char* record = archive + 4 + 4 * ENTRIES + 12 * i;
    put32(record, ENTRY_SIZE);
    put32(record + 4, (unsigned long)(DATA_START + i * ENTRY_SIZE));
    put32(record + 8, 0xC0DEu + (unsigned long)i);
  }
  for (i = 0; i < NEW_SIZE; ++i) replacement[i] = (unsigned char)(0x20 + i);
  if (write_bytes(archive_path, archive, sizeof archive) != 0 ||
      write_bytes(replacement_path, replacement, sizeof replacement) != 0) {
    return 2;
  }

  check(strlen(arcpatch_version()) > 0, "the version has a name");
  check(arcpatch_abi_version() == ARCPATCH_ABI_VERSION, "the library's ABI is the header's");

  request = arcpatch_request_new(ARCPATCH_MODE_LIST);
  arcpatch_request_set_archive(request, archive_path);
  check(run_status(request, &seen) == ARCPATCH_DONE, "the listing is done");
  check(seen.archive_length == ARCHIVE_LENGTH && seen.entry_count == ENTRIES,
        "the listing gives the archive's length and entry count");
  check(seen.listed_entries == ENTRIES, "every record is listed as it was written");
  arcpatch_request_free(request);

  request = arcpatch_request_new(ARCPATCH_MODE_PATCH);
  arcpatch_request_set_archive(request, archive_path);
  arcpatch_request_set_directory(request, edits_path);
  arcpatch_request_set_document(request, 1);
  /* The same struct serves both runs; the listing's fields were checked before this run could
     write to them. */
  check(run_status(request, &seen) == ARCPATCH_DONE, "the patch run is done");
  arcpatch_request_free(request);
  /* Appended on the next 256-byte boundary, the archive filled with zero bytes up to the one
   * after the data. */
  check(seen.appended_entry == 1 && seen.appended_offset == 256, "entry 1 is appended at 256");
  length = read_bytes(archive_path, after, sizeof after);
  /* The new data ends at 256 + 40 = 296, and the next multiple of 256 is 512. */
  check(length == 512, "the archive ends on a 256-byte boundary after the data");
  check(get32(after + 4 + 4 * ENTRIES + 12) == NEW_SIZE, "entry 1 has its new size");
  check(get32(after + 4 + 4 * ENTRIES + 12 + 4) == 256, "entry 1 points at its new data");
  check(memcmp(after + 256, replacement, NEW_SIZE) == 0, "the new data lies there");
  /* Bytes 52 to 99, entry 1's old 16 among them: the patch points the record at new data and does
     not write over the old. */
  check(memcmp(after + 4 + 16 * ENTRIES, archive + 4 + 16 * ENTRIES, ENTRY_SIZE * ENTRIES) == 0,
        "the old data is left where it was");

  request = arcpatch_request_new(ARCPATCH_MODE_PATCH);
  result = arcpatch_run(request);
  check(arcpatch_result_status(result) == ARCPATCH_USAGE, "a request without an archive is bad");
  check(arcpatch_failure_kind_of(arcpatch_result_failure(result)) == ARCPATCH_FAILURE_BAD_REQUEST,
        "its failure says so");
  arcpatch_result_free(result);

  arcpatch_request_set_archive(request, edits_path);
  arcpatch_request_set_document(request, 1);
  result = arcpatch_run(request);
  check(arcpatch_result_status(result) == ARCPATCH_REFUSED, "a folder is no archive");
  check(strcmp(arcpatch_failure_file(arcpatch_result_failure(result)), edits_path) == 0,
        "the refusal names it");
  check(arcpatch_result_document(result) != NULL && arcpatch_result_document(result)[0] == '{',
        "the document is kept");
  arcpatch_result_free(result);
  arcpatch_request_free(request);

  /* A C enum holds any int: a negative mode is one no header names, refused as such. */
  request = arcpatch_request_new((arcpatch_mode)-1);
  arcpatch_request_set_archive(request, archive_path);
  result = arcpatch_run(request);
  check(arcpatch_result_status(result) == ARCPATCH_USAGE, "a negative mode is a bad request");
  check(strcmp(arcpatch_failure_message(arcpatch_result_failure(result)),
               "no such mode: -1 (arcpatch_mode)") == 0,
        "its failure names the number");
  /* The bytes in after were read once the patch run was done, so this covers the runs since then.
     The lengths are compared first, so memcmp looks only at bytes that were read. */
  check(
      read_bytes(archive_path, again, sizeof again) == length && memcmp(again, after, length) == 0,
      "the archive is left as it was");
  arcpatch_result_free(result);
  arcpatch_request_free(request);

  if (failures == 0) printf("c99_test: ok\n");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
