/*
 * Implements the C functions that build a request. Each setter checks its pointers, then makes its
 * change inside `changed`, which turns a null request or an exception into -1, so that no C++
 * exception reaches a C caller. Text and arrays are copied, whereas callbacks, their user pointers
 * and the cancel flag are kept as the addresses given. Whether the settings fit the mode is not
 * checked here. The setters may be called in any order; those that add append to a list, and the
 * others replace the earlier value.
 */
#include "api/request.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace {

// Past every kind of this header, with room for those of later ones.
constexpr int max_event_kind = 1023;

// Runs `change` on the request; -1 for a request that is not there or a shortage of memory, which
// leaves the request as it was.
template <typename Change>
int changed(arcpatch_request* request, Change change) noexcept {
  // Answered before the `try`, so `change` can count on a real request.
  if (request == nullptr) return -1;
  try {
    change(*request);
    return 0;
  } catch (...) {
    return -1;
  }
}

// The member pointer picks the field, so one function serves all plain strings. Null is refused
// rather than taken as empty; an empty string is how a caller clears the field.
int set_text(arcpatch_request* request, const char* text, std::string arcpatch_request::*field) {
  if (text == nullptr) return -1;
  return changed(request, [&](arcpatch_request& r) { r.*field = text; });
}

int set_optional_text(arcpatch_request* request, const char* text,
                      std::optional<std::string> arcpatch_request::*field) {
  if (text == nullptr) return -1;
  // The string is built before the field is touched, so running out of memory keeps the old value.
  // Once set, the field cannot be made absent again through this function, as null is refused.
  return changed(request, [&](arcpatch_request& r) { r.*field = std::string(text); });
}

int set_flag(arcpatch_request* request, int on, bool arcpatch_request::*field) {
  // Any nonzero number turns the flag on, negative ones too.
  return changed(request, [&](arcpatch_request& r) { r.*field = on != 0; });
}

// A kind asked for is marked at its own index; one that is no kind of any library (below 1) or
// far past the last is never told, so it needs no place.
std::vector<bool> kinds_marked(const int* kinds, size_t count) {
  std::vector<bool> asked;
  // An empty vector and one full of false differ: in `wants`, empty means every kind. The full
  // length is therefore taken as soon as one kind is given, even if none of them can be marked.
  if (count > 0) asked.assign(max_event_kind + 1, false);
  for (size_t at = 0; at < count; ++at) {
    // For the kinds 3, 0 and 5000 only index 3 is marked. The lower bound also keeps a negative
    // number from becoming a huge index.
    if (kinds[at] > 0 && kinds[at] <= max_event_kind) asked[static_cast<size_t>(kinds[at])] = true;
  }
  return asked;
}

}  // namespace

extern "C" {

arcpatch_request* arcpatch_request_new(arcpatch_mode mode) {
  // A C caller's enum holds any int, a negative one too, which is no value of this C++ enum: its
  // bits are taken as the int they are, never loaded as an arcpatch_mode.
  static_assert(sizeof mode == sizeof(int), "a mode is as wide as an int");
  int number = 0;
  std::memcpy(&number, &mode, sizeof number);
  try {
    // The caller owns the request and gives it back through arcpatch_request_free. The mode's
    // number is stored even if it is unknown; mode_of judges it later.
    auto* request = new arcpatch_request;
    request->mode = number;
    return request;
  } catch (...) {
    return nullptr;
  }
}

// Null is allowed, as deleting a null pointer does nothing.
void arcpatch_request_free(arcpatch_request* request) { delete request; }

int arcpatch_request_set_archive(arcpatch_request* request, const char* path) {
  return set_optional_text(request, path, &arcpatch_request::archive);
}

int arcpatch_request_set_directory(arcpatch_request* request, const char* path) {
  return set_text(request, path, &arcpatch_request::directory);
}

int arcpatch_request_set_patch(arcpatch_request* request, const char* path) {
  return set_optional_text(request, path, &arcpatch_request::patch);
}

int arcpatch_request_add_file(arcpatch_request* request, const char* path) {
  // Checked before the string is built from it, since a std::string must not be made from a null
  // pointer.
  if (path == nullptr) return -1;
  return changed(request, [&](arcpatch_request& r) { r.files.emplace_back(path); });
}

int arcpatch_request_set_output(arcpatch_request* request, const char* path) {
  return set_optional_text(request, path, &arcpatch_request::output);
}

int arcpatch_request_set_description(arcpatch_request* request, const char* text) {
  return set_text(request, text, &arcpatch_request::description);
}

int arcpatch_request_add_release(arcpatch_request* request, const char* name, const char* path) {
  if (path == nullptr) return -1;
  return changed(request, [&](arcpatch_request& r) {
    // A null name is stored as an empty one, which stands for the file's own name; only the path
    // is required.
    r.releases.push_back({name == nullptr ? std::string() : std::string(name), path});
  });
}

int arcpatch_request_set_entries(arcpatch_request* request, const int32_t* entries, size_t count) {
  // Null with a count of 0 is accepted and gives an empty list, which means every entry.
  if (entries == nullptr && count > 0) return -1;
  return changed(request, [&](arcpatch_request& r) {
    // The copy is made in full first and then moved in, so a failed allocation leaves the earlier
    // list as it was.
    std::vector<std::int32_t> given(entries, entries + count);
    r.entries = std::move(given);
  });
}

int arcpatch_request_set_dry_run(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::dry_run);
}

int arcpatch_request_set_journal(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::journal);
}

int arcpatch_request_set_skip_unchanged(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::skip_unchanged);
}

int arcpatch_request_set_force(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::force);
}

int arcpatch_request_set_with_manifest(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::with_manifest);
}

int arcpatch_request_set_revertible(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::revertible);
}

int arcpatch_request_set_measure(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::measure);
}

int arcpatch_request_set_document(arcpatch_request* request, int on) {
  return set_flag(request, on, &arcpatch_request::document);
}

int arcpatch_request_keep_out(arcpatch_request* request, intptr_t handle, const char* name) {
  if (name == nullptr) return -1;
  return changed(request, [&](arcpatch_request& r) {
    // The handle is stored as a plain number and is not closed when the request is freed; the name
    // is copied.
    r.keep_out.push_back({handle, std::string(name)});
  });
}

int arcpatch_request_set_events(arcpatch_request* request, arcpatch_event_fn fn, void* user) {
  // Function and user pointer change together, so a callback is not paired with an earlier one's
  // data. A null function takes the callback away.
  return changed(request, [&](arcpatch_request& r) {
    r.events = fn;
    r.events_user = user;
  });
}

int arcpatch_request_set_progress(arcpatch_request* request, arcpatch_progress_fn fn, void* user) {
  return changed(request, [&](arcpatch_request& r) {
    r.progress = fn;
    r.progress_user = user;
  });
}

int arcpatch_request_set_cancel(arcpatch_request* request, arcpatch_cancel_fn fn, void* user) {
  return changed(request, [&](arcpatch_request& r) {
    r.cancel = fn;
    r.cancel_user = user;
  });
}

int arcpatch_request_set_cancel_flag(arcpatch_request* request, volatile const int* flag) {
  // Only the address is kept, so the int must live for as long as a run may read it. Null removes
  // the flag.
  return changed(request, [&](arcpatch_request& r) { r.cancel_flag = flag; });
}

int arcpatch_request_set_event_kinds(arcpatch_request* request, const int* kinds, size_t count) {
  if (kinds == nullptr && count > 0) return -1;
  // A count of 0 restores the default of telling every kind.
  return changed(request, [&](arcpatch_request& r) { r.event_kinds = kinds_marked(kinds, count); });
}

int arcpatch_request_keep_events(arcpatch_request* request, const int* kinds, size_t count) {
  if (kinds == nullptr && count > 0) return -1;
  // A count of 0 has the opposite sense to the one in arcpatch_request_set_event_kinds: an empty
  // list keeps no events.
  return changed(request, [&](arcpatch_request& r) { r.kept_kinds = kinds_marked(kinds, count); });
}
}
