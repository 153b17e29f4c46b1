/*
 * Gathers what a run reports and renders it as one line of JSON. The constructor gives the object
 * its mode's keys with empty values, callers overwrite them through keys(), and recovered() and
 * failed() store the outcome of a recovery and the error. text() then joins the opening keys, the
 * envelope, the mode's keys and the error, in that order. opening() starts from the same
 * opening_keys(), so its result is a prefix of what text() returns.
 */
#include "json_document/document.hpp"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <utility>

#include "common/exit_status.hpp"

namespace arcpatch::json {
namespace {

const char* status_name(int status) {
  switch (status) {
    case exit_applied:
      return "done";
    case exit_refused:
      return "refused";
    case exit_usage:
      return "usage";
    case exit_damaged:
      return "may_differ";
    default:
      return "stopped";
  }
}

// The keys of each mode with their empty values: what a run that ended before reporting
// anything leaves.
value empty_keys(std::optional<run_mode> mode, const std::string& patch) {
  // Keys print in the order they are first assigned, so moving a line here moves the key in the
  // output. Without a mode the object stays empty and text() adds nothing from it.
  value keys = value::object();
  if (!mode) return keys;
  switch (*mode) {
    case run_mode::patch:
      keys["replacements"] = value::array();
      break;
    case run_mode::undo:
      keys["undo"] = nullptr;
      break;
    case run_mode::compact:
      keys["compaction"] = nullptr;
      break;
    case run_mode::extract:
      keys["files"] = value::array();
      break;
    case run_mode::list:
      keys["contents"] = nullptr;
      break;
    case run_mode::make_patch:
      keys["patch"] = nullptr;
      keys["added"] = value::array();
      keys["left_out"] = value::array();
      break;
    case run_mode::apply:
      // Known from the command line, so a run that fails early still names its patch.
      keys["patch"] = patch;
      keys["entries"] = value::array();
      keys["made_for"] = nullptr;
      keys["nothing_to_apply"] = false;
      keys["replacements"] = value::array();
      break;
    case run_mode::revert:
      keys["patch"] = patch;
      keys["refused"] = value::array();
      keys["tail_cut"] = nullptr;
      keys["left_unreferenced"] = nullptr;
      keys["restored"] = value::array();
      keys["replacements"] = value::array();
      break;
    case run_mode::make_manifest:
      keys["manifest"] = nullptr;
      break;
    case run_mode::verify:
      keys["entry_count"] = nullptr;
      keys["unreferenced"] = nullptr;
      keys["releases"] = value::array();
      keys["closest"] = nullptr;
      keys["matches"] = false;
      break;
    case run_mode::status:
      keys["patches"] = value::array();
      break;
  }
  return keys;
}

}  // namespace

document::document(std::optional<run_mode> mode, bool dry_run, std::optional<std::string> archive,
                   const std::string& patch)
    : mode_(mode),
      dry_run_(dry_run),
      archive_(std::move(archive)),
      keys_(empty_keys(mode, patch)) {}

void document::recovered(recovery_outcome outcome) {
  // For nothing, recovery_ keeps its initial null.
  switch (outcome) {
    case recovery_outcome::nothing:
      return;
    case recovery_outcome::undid_run:
      recovery_ = "undid_run";
      return;
    case recovery_outcome::completed_run:
      recovery_ = "completed_run";
      return;
    case recovery_outcome::completed_undo:
      recovery_ = "completed_undo";
      return;
    case recovery_outcome::completed_compaction:
      recovery_ = "completed_compaction";
      return;
  }
}

// The parts of the line that print_failure writes: "arcpatch: FILE: MESSAGE; DAMAGE".
void document::failed(const failure& error) noexcept {
  try {
    std::string message = error.what();
    if (!error.damage().empty()) message += "; " + error.damage();
    // The new object is built in full before it replaces error_, so running out of memory here
    // leaves the old value whole.
    error_ = {
        {"file", error.file()}, {"message", std::move(message)}, {"entries", error.entries()}};
  } catch (const std::bad_alloc&) {
    error_lost_ = true;
  }
}

void document::failed(const std::string& usage_problem) {
  error_ = {{"file", ""}, {"message", usage_problem}, {"entries", value::array()}};
}

std::string document::text(int status) const {
  // Going on would print a null or earlier error beside the status of a failure that was lost.
  if (error_lost_) throw std::bad_alloc();
  value archive = nullptr;
  if (archive_) archive = *archive_;
  // A patch's listing names the archive it was made for under the same key.
  if (keys_.contains("archive")) archive = keys_["archive"];
  value out = opening_keys();
  out["archive"] = std::move(archive);
  out["ok"] = status == exit_applied;
  out["status"] = status;
  out["status_name"] = status_name(status);
  out["recovery"] = recovery_;
  for (auto key = keys_.begin(); key != keys_.end(); ++key) {
    // Assigning an existing key replaces its value in place, so a mode key named like an envelope
    // key, such as status, would overwrite it. The archive key is skipped because its value was
    // already taken above.
    if (key.key() != "archive") out[key.key()] = *key;
  }
  out["error"] = error_;
  // A name that is not valid UTF-8 (POSIX allows it) is shown with U+FFFD where it breaks.
  return out.dump(-1, ' ', false, value::error_handler_t::replace) + "\n";
}

value document::opening_keys() const {
  return {{"schema", 1},
          {"version", ARCPATCH_VERSION},
          {"mode", mode_ ? value(mode_name(*mode_)) : value(nullptr)},
          {"dry_run", dry_run_}};
}

// The object's text without its closing brace, where the keys after these follow.
std::string document::opening() const {
  // The dump settings must match those in text(), or the two would differ in bytes. The result
  // ends like "dry_run":false, and text() continues with a comma and the archive key.
  std::string text = opening_keys().dump(-1, ' ', false, value::error_handler_t::replace);
  text.pop_back();
  return text;
}

std::string fingerprint_hex(std::uint64_t fingerprint) {
  // Sixteen digits and the terminating null. Zero padding keeps the length fixed: 42 gives
  // 000000000000002a.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
  return text;
}

}  // namespace arcpatch::json
