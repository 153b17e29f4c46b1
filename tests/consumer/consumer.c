/* A program of arcpatch's users, built against the installed library as they build one: it
 * checks that the library it runs with is the one it was built for, prints its versions and
 * lists the entries of an archive. Arguments: the version the library must report, and the
 * archive. */
#include <arcpatch.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#endif

static int print_entry(const arcpatch_event* event, void* user) {
  (void)user;
  if (event->kind == ARCPATCH_EVENT_LISTED_ENTRY) {
    printf("entry %" PRId32 ": %" PRId64 " bytes at %" PRId64 "\n", event->entry, event->size_bytes,
           event->offset);
  }
  return 0;
}

static int list(const char* archive) {
  arcpatch_request* request = arcpatch_request_new(ARCPATCH_MODE_LIST);
  if (request == NULL || arcpatch_request_set_archive(request, archive) != 0 ||
      arcpatch_request_set_events(request, print_entry, NULL) != 0) {
    fprintf(stderr, "consumer: out of memory\n");
    arcpatch_request_free(request);
    return 1;
  }
  arcpatch_result* result = arcpatch_run(request);
  int status = arcpatch_result_status(result);
  const arcpatch_failure* failure = arcpatch_result_failure(result);
  if (failure != NULL) {
    fprintf(stderr, "arcpatch: %s: %s\n", arcpatch_failure_file(failure),
            arcpatch_failure_message(failure));
  }
  arcpatch_result_free(result);
  arcpatch_request_free(request);
  return status;
}

static int consumer(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer VERSION ARCHIVE\n");
    return 2;
  }
  if (strcmp(arcpatch_version(), argv[1]) != 0) {
    fprintf(stderr, "consumer: the library is version %s, not %s\n", arcpatch_version(), argv[1]);
    return 1;
  }
  if (arcpatch_abi_version() != ARCPATCH_ABI_VERSION) {
    fprintf(stderr, "consumer: the library has ABI %d, the header %d\n", arcpatch_abi_version(),
            ARCPATCH_ABI_VERSION);
    return 1;
  }
  printf("arcpatch %s, ABI %d\n", arcpatch_version(), arcpatch_abi_version());
  return list(argv[2]);
}

#if defined(_WIN32)
/* main() would get its arguments in the ANSI code page, in which most names outside ASCII do not
 * fit, and the library takes UTF-8: the arguments are taken as the system gives them, in UTF-16
 * (wmain, linked with -municode), and converted. */
int wmain(int argc, wchar_t** wide) {
  char** argv = calloc((size_t)argc + 1, sizeof *argv);
  int at;
  for (at = 0; argv != NULL && at < argc; at++) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[at], -1, NULL, 0, NULL, NULL);
    argv[at] = bytes > 0 ? malloc((size_t)bytes) : NULL;
    if (argv[at] == NULL ||
        WideCharToMultiByte(CP_UTF8, 0, wide[at], -1, argv[at], bytes, NULL, NULL) != bytes) {
      fprintf(stderr, "consumer: argument %d cannot be converted to UTF-8\n", at);
      return 2;
    }
  }
  if (argv == NULL) {
    fprintf(stderr, "consumer: out of memory\n");
    return 1;
  }
  return consumer(argc, argv);
}
#else
int main(int argc, char** argv) { return consumer(argc, argv); }
#endif
