#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The calls out of the WebAssembly module: each goes to the store that the JavaScript around the
// module provides (web/engine/store.js), which keeps the picked files and everything the library
// writes. Every call is synchronous, as the library's own file calls are; the store runs in a
// worker, where the browser allows that. Failures come back as a negative store_error.
namespace arcpatch::platform::web {

// The store's reasons for a refusal, worded as the POSIX platform words them (reason()).
enum store_error : std::int32_t {
  missing = -1,
  exists = -2,
  read_only = -3,
  no_space = -4,
  input_output = -5,
  is_directory = -6,
  not_empty = -7,
  not_directory = -8,
};

// What the store says of a name: 0 nothing there, 1 a file, 2 a folder.
struct store_status {
  double size = 0;
  double number = 0;
  double modified = 0;
  std::int32_t kind = 0;
};

// How a file is opened.
enum store_open : std::int32_t { for_reading = 0, for_update = 1, create_new = 2 };

std::string reason(std::int32_t error);

}  // namespace arcpatch::platform::web

// Defined in lib/platform/web/store_library.js; sizes and offsets travel as doubles, which hold
// every file size up to 2^53 exactly.
extern "C" {
std::int32_t arcpatch_store_status(const char* path, arcpatch::platform::web::store_status* into);
std::int32_t arcpatch_store_handle_status(std::int32_t handle,
                                          arcpatch::platform::web::store_status* into);
std::int32_t arcpatch_store_open(const char* path, std::int32_t how);
void arcpatch_store_close(std::int32_t handle);
// `offset` -1: at the handle's own position, which the read moves on.
double arcpatch_store_read(std::int32_t handle, double offset, void* into, std::size_t length);
double arcpatch_store_write(std::int32_t handle, double offset, const void* from,
                            std::size_t length);
std::int32_t arcpatch_store_truncate(std::int32_t handle, double length);
std::int32_t arcpatch_store_flush(std::int32_t handle);
std::int32_t arcpatch_store_lock(std::int32_t handle, std::int32_t exclusive);
std::int32_t arcpatch_store_remove(const char* path);
std::int32_t arcpatch_store_rename(const char* from, const char* to);
std::int32_t arcpatch_store_make_folder(const char* path);
std::int32_t arcpatch_store_remove_folder(const char* path);
// The names in the folder, each ended by a zero byte, put in `into` when they fit in
// `capacity` bytes; gives the bytes they take, or a store_error.
std::int32_t arcpatch_store_list(const char* path, char* into, std::int32_t capacity);
void arcpatch_store_random(void* into, std::size_t length);
}
