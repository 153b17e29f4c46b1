#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "patch_run/run_observer.hpp"

namespace arcpatch {

// Passes every event of a patch run on to another observer: the base of one that adds its own
// events to a run's (an apply's, a revert's) or records some of them beside the report that
// shows them. `Interface` is the observer interface of the mode whose run it is; an event that
// the run gains is passed on here once for all of them.
template <typename Interface>
class run_forwarding : public Interface {
 public:
  explicit run_forwarding(run_observer& to) : to_(to) {}

  void recovering() override { to_.recovering(); }
  void recovered(recovery_outcome outcome) override { to_.recovered(outcome); }
  void archive_opened(const archive_files& files) override { to_.archive_opened(files); }
  void run_started(std::size_t replacements, std::optional<std::int64_t> bytes) override {
    to_.run_started(replacements, bytes);
  }
  void replacement_opened(const replacement& source, std::int64_t size) override {
    to_.replacement_opened(source, size);
  }
  void comparing(const replacement& source, std::int64_t size) override {
    to_.comparing(source, size);
  }
  void differs(const replacement& source) override { to_.differs(source); }
  void unchanged(const replacement& source) override { to_.unchanged(source); }
  void movie_entry(const replacement& source, const in_place_plan& plan) override {
    to_.movie_entry(source, plan);
  }
  void appended(const replacement& source, const append_plan& plan) override {
    to_.appended(source, plan);
  }
  void before_commit() override { to_.before_commit(); }
  void finishing() override { to_.finishing(); }
  void rewriting(const replacement& source, const in_place_plan& plan) override {
    to_.rewriting(source, plan);
  }
  void rewritten(const replacement& source, const in_place_plan& plan) override {
    to_.rewritten(source, plan);
  }
  void bytes_copied(std::int64_t count) override { to_.bytes_copied(count); }

 private:
  run_observer& to_;
};

}  // namespace arcpatch
