#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace arcpatch {

// What a failed run left behind: either it is byte for byte as it was before the run, or bytes
// may differ, inside the original archive or in the files that an extraction writes (the note
// says which).
enum class archive_state { unchanged, may_differ };

// The one error type of the tool. `file` names what the message is about: the archive or a
// replacement file.
class failure : public std::runtime_error {
 public:
  failure(std::string file, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)) {}
  // `entries` are the indexes of the archive's entries that the message is about.
  failure(std::string file, const std::string& message, std::vector<std::int32_t> entries)
      : std::runtime_error(message), file_(std::move(file)), entries_(std::move(entries)) {}

  const std::string& file() const { return file_; }
  archive_state state() const { return state_; }
  // What may differ, said after the message; empty while nothing does.
  std::string damage() const {
    if (undo_step_ == nullptr) return damage_;
    std::string text = undo_step_;
    if (undo_cause_) text += std::string(": ") + undo_cause_->what();
    return text;
  }
  // The entries the failure is about, ascending, each once: those it was raised for and those
  // whose bytes may differ.
  std::vector<std::int32_t> entries() const {
    std::vector<std::int32_t> all = entries_;
    all.insert(all.end(), damaged_entries_.begin(), damaged_entries_.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }
  // The failure is about entry `index` as well. Out of memory, the index is left out: what the
  // failure says outweighs which entries it names.
  void about(std::int32_t index) noexcept {
    try {
      entries_.push_back(index);
    } catch (const std::bad_alloc&) {
    }
  }
  // The signal that stopped the run, or 0 when it failed on its own.
  int stop_signal() const { return stop_signal_; }

  // The request cannot be met as asked, whatever the files hold: the caller asked for what is
  // not there. Reported as a usage error.
  static failure bad_request(std::string file, const std::string& message) {
    failure refused(std::move(file), message);
    refused.bad_request_ = true;
    return refused;
  }
  bool is_bad_request() const { return bad_request_; }

  // The caller's handles, kept out of the mode's files, that turned out to be one of them: the
  // caller stops writing to each before it says why the mode was refused.
  const std::vector<std::intptr_t>& kept_out() const { return kept_out_; }
  void kept_out(std::vector<std::intptr_t> handles) { kept_out_ = std::move(handles); }

  static failure interrupted(std::string file, int signal) {
    failure stopped(std::move(file), "interrupted; nothing was changed");
    stopped.stop_signal_ = signal;
    return stopped;
  }
  // Stopped once the recovery of an interrupted run or undo, which changed the archive, was
  // complete: the archive is as the recovery left it.
  static failure interrupted_after_recovery(std::string file, int signal) {
    failure stopped(std::move(file), "interrupted; nothing was changed after the recovery");
    stopped.stop_signal_ = signal;
    return stopped;
  }

  // Neither of these allocates, so that undoing a run can say what it left even when memory has
  // run out: `what` and `entries` are moved in, `step` is fixed text and `cause` (when its words
  // could be had) is copied as a runtime_error, which shares its text.
  //
  // What the failed run leaves may differ from before: bytes of the archive that it could not put
  // back, or the files in an extraction's folder that it replaced or could not take away again.
  // `what` says which, for the message, and `entries` are the entries it names.
  void mark_may_differ(std::string what, std::vector<std::int32_t> entries = {}) noexcept {
    state_ = archive_state::may_differ;
    damage_ = std::move(what);
    damaged_entries_ = std::move(entries);
  }
  void mark_undo_failed(const char* step, const std::runtime_error* cause) noexcept {
    state_ = archive_state::may_differ;
    undo_step_ = step;
    if (cause != nullptr) undo_cause_.emplace(*cause);
  }

 private:
  std::string file_;
  std::vector<std::int32_t> entries_;
  std::vector<std::int32_t> damaged_entries_;
  archive_state state_ = archive_state::unchanged;
  std::string damage_;
  const char* undo_step_ = nullptr;
  std::optional<std::runtime_error> undo_cause_;
  int stop_signal_ = 0;
  bool bad_request_ = false;
  std::vector<std::intptr_t> kept_out_;
};

// Runs `step`; a failure from it that no stop signal caused is about entry `index`: the entry
// whose replacement or file was being read or written.
template <typename Step>
void for_entry(std::int32_t index, Step&& step) {
  try {
    step();
  } catch (failure& error) {
    if (error.stop_signal() == 0) error.about(index);
    throw;
  }
}

}  // namespace arcpatch
