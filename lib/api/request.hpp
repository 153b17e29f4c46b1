#pragma once

#include <arcpatch.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A request as the setters fill it in: copies of everything the caller gave, so that what the
// caller passed may go as soon as a setter returns.
struct arcpatch_request {
  // As the caller gave it, which may be a mode that this library does not know.
  int mode = ARCPATCH_MODE_PATCH;
  std::optional<std::string> archive;
  std::string directory;  // empty: the working directory
  std::optional<std::string> patch;
  std::optional<std::string> output;  // compact: the new file; none: in place
  std::string description;
  // The manifests (make manifest, verify) or the patch files (status), in the order added.
  std::vector<std::string> files;
  struct release {
    std::string name;  // empty: the file's name
    std::string path;
  };
  std::vector<release> releases;      // make patch: the other releases, in the order given
  std::vector<std::int32_t> entries;  // empty: every entry
  bool dry_run = false;
  bool journal = true;
  bool skip_unchanged = false;
  bool force = false;
  bool revertible = false;
  bool with_manifest = false;
  bool measure = false;
  bool document = false;
  // What arcpatch_request_document_opening last gave.
  std::string document_opening;

  // A file of the caller's that must not be one the mode writes: its handle, and its name in the
  // refusal.
  struct kept_out {
    std::intptr_t handle = 0;
    std::string name;
  };
  std::vector<kept_out> keep_out;

  arcpatch_event_fn events = nullptr;
  void* events_user = nullptr;
  arcpatch_progress_fn progress = nullptr;
  void* progress_user = nullptr;
  arcpatch_cancel_fn cancel = nullptr;
  void* cancel_user = nullptr;
  const volatile int* cancel_flag = nullptr;
  // Indexed by kind: true for a kind the caller asked for. Empty: every kind.
  std::vector<bool> event_kinds;

  bool wants(int kind) const {
    if (event_kinds.empty()) return true;
    return kind >= 0 && static_cast<std::size_t>(kind) < event_kinds.size() &&
           event_kinds[static_cast<std::size_t>(kind)];
  }

  // Indexed by kind: true for a kind whose events the result keeps. Empty: none.
  std::vector<bool> kept_kinds;

  bool keeps(int kind) const {
    return kind >= 0 && static_cast<std::size_t>(kind) < kept_kinds.size() &&
           kept_kinds[static_cast<std::size_t>(kind)];
  }
};
