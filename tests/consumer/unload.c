/* unload DLL FOLDER: loads arcpatch.dll at run time, puts a replacement into an archive it makes
 * in FOLDER with a cancel flag set (so that the read of the replacement may be given up), frees
 * the library, and exits 0 once the process has gone on without it for a while. The library's
 * reads that a flag may give up are watched by a thread of its own, which must not run on in
 * code that FreeLibrary took away. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <arcpatch.h>

typedef arcpatch_request* (*request_new_fn)(arcpatch_mode);
typedef int (*set_text_fn)(arcpatch_request*, const char*);
typedef int (*set_flag_fn)(arcpatch_request*, volatile const int*);
typedef arcpatch_result* (*run_fn)(const arcpatch_request*);
typedef int (*status_fn)(const arcpatch_result*);
typedef void (*free_result_fn)(arcpatch_result*);
typedef void (*free_request_fn)(arcpatch_request*);

static int write_bytes(const wchar_t* path, const void* bytes, DWORD size) {
  DWORD written = 0;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  int ok = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes, size, &written, NULL) &&
           written == size;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return ok;
}

static void utf8_of(const wchar_t* wide, char* narrow, int room) {
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, room, NULL, NULL);
}

int wmain(int argc, wchar_t** argv) {
  /* One entry of 3 bytes at 20, just past the table: the entry count, the skip block, the
   * record (size, offset, opaque word), the data. */
  static const unsigned char archive[] = {1,  0, 0, 0, 0, 0, 0, 0, 3,   0,   0,  0,
                                          20, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  wchar_t archive_path[MAX_PATH], edit_path[MAX_PATH];
  char archive_utf8[4 * MAX_PATH], folder_utf8[4 * MAX_PATH];
  volatile int flag = 0;
  HMODULE library;
  arcpatch_request* request;
  arcpatch_result* result;
  int status;

  if (argc != 3) {
    fprintf(stderr, "usage: unload DLL FOLDER\n");
    return 2;
  }
  swprintf(archive_path, MAX_PATH, L"%ls\\game.arc", argv[2]);
  swprintf(edit_path, MAX_PATH, L"%ls\\00000.raw", argv[2]);
  if (!write_bytes(archive_path, archive, sizeof archive) || !write_bytes(edit_path, "xyz", 3)) {
    fprintf(stderr, "unload: cannot write the archive or its replacement\n");
    return 1;
  }
  utf8_of(archive_path, archive_utf8, sizeof archive_utf8);
  utf8_of(argv[2], folder_utf8, sizeof folder_utf8);

  library = LoadLibraryW(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "unload: cannot load the library\n");
    return 1;
  }
  request = ((request_new_fn)(void (*)(void))GetProcAddress(library, "arcpatch_request_new"))(
      ARCPATCH_MODE_PATCH);
  ((set_text_fn)(void (*)(void))GetProcAddress(library, "arcpatch_request_set_archive"))(
      request, archive_utf8);
  ((set_text_fn)(void (*)(void))GetProcAddress(library, "arcpatch_request_set_directory"))(
      request, folder_utf8);
  ((set_flag_fn)(void (*)(void))GetProcAddress(library, "arcpatch_request_set_cancel_flag"))(
      request, &flag);
  result = ((run_fn)(void (*)(void))GetProcAddress(library, "arcpatch_run"))(request);
  status = ((status_fn)(void (*)(void))GetProcAddress(library, "arcpatch_result_status"))(result);
  ((free_result_fn)(void (*)(void))GetProcAddress(library, "arcpatch_result_free"))(result);
  ((free_request_fn)(void (*)(void))GetProcAddress(library, "arcpatch_request_free"))(request);
  if (status != ARCPATCH_DONE) {
    fprintf(stderr, "unload: the run ended with status %d\n", status);
    return 1;
  }
  FreeLibrary(library);
  /* Ten of the watching thread's intervals. */
  Sleep(200);
  printf("unload: the process went on without the library\n");
  return 0;
}
