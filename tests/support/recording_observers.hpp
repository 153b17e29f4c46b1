#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extract/extract_observer.hpp"
#include "patch_run/run_observer.hpp"

// Observers that write down what a mode told them, for the tests of the library that compare
// those events with what the mode must have done. Only for tests that link the library.
namespace arcpatch::testing {

// The events, in order, as text.
class event_record {
 public:
  std::vector<std::string> events;
  // Called with each event as it is recorded, and by the observers below with "commit" at the
  // point after which the mode no longer takes its changes back by itself.
  std::function<void(const std::string&)> react = [](const std::string&) {};

 protected:
  void record(const std::string& event) {
    events.push_back(event);
    react(event);
  }
};

// Of a patch run; "commit" comes before the first in-place write.
class recording_run_observer : public run_observer, public event_record {
 public:
  // Called after each piece of data copied.
  std::function<void()> copied = [] {};
  // What run_started said the replacements hold.
  std::optional<std::int64_t> replacement_bytes;

  void recovered(recovery_outcome) override { record("recovered"); }
  void archive_opened(const archive_files&) override { record("archive opened"); }
  void run_started(std::size_t replacements, std::optional<std::int64_t> bytes) override {
    replacement_bytes = bytes;
    record("started with " + std::to_string(replacements));
  }
  void replacement_opened(const replacement& source, std::int64_t) override {
    record("opened " + source.name);
  }
  void comparing(const replacement& source, std::int64_t) override {
    record("comparing " + std::to_string(source.index));
  }
  void differs(const replacement& source) override {
    record("differs " + std::to_string(source.index));
  }
  void unchanged(const replacement& source) override {
    record("unchanged " + std::to_string(source.index));
  }
  void movie_entry(const replacement& source, const in_place_plan& plan) override {
    record("movie " + std::to_string(source.index) + " at " + std::to_string(plan.offset));
  }
  void appended(const replacement& source, const append_plan& plan) override {
    record("appended " + std::to_string(source.index) + " at " + std::to_string(plan.data_offset));
  }
  void before_commit() override { react("commit"); }
  void rewriting(const replacement& source, const in_place_plan&) override {
    record("rewriting " + std::to_string(source.index));
  }
  void rewritten(const replacement& source, const in_place_plan& plan) override {
    record("rewritten " + std::to_string(source.index) + ", " + std::to_string(plan.size) + " of " +
           std::to_string(plan.old_size));
  }
  void bytes_copied(std::int64_t) override { copied(); }
};

// Of an extraction; "commit" comes once every file is written.
class recording_extract_observer : public extract_observer, public event_record {
 public:
  std::int64_t copied = 0;  // the bytes that bytes_copied counted

  void archive_opened(const archive_files&) override {}
  void extraction_started(std::size_t entries, std::int64_t bytes) override {
    record("started " + std::to_string(entries) + " entries, " + std::to_string(bytes) + " bytes");
  }
  void extracting(const entry_extraction& entry) override {
    record("extracting " + std::to_string(entry.index) + " from " + std::to_string(entry.offset) +
           ", " + std::to_string(entry.size) + " bytes");
  }
  void file_exists(std::int32_t, const platform::file_identity&, const std::string&) override {}
  void bytes_copied(std::int64_t count) override { copied += count; }
  void extracted(const entry_extraction& entry) override {
    record("extracted " + std::to_string(entry.index));
  }
  void before_commit() override { react("commit"); }
};

}  // namespace arcpatch::testing
