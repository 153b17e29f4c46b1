/*
 * Translates what a run reports through its observer interface into events for the caller and into
 * progress counts. The overrides build an arcpatch_event, add the figures that the step brings,
 * and hand it to the one call_events object they all share, whose progress they also move on. A
 * replacement adds to the done units at its last step, which is unchanged, appended or rewritten.
 * The order of telling and of changing the phase differs from step to step, so a caller's view of
 * the phase during an event depends on it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "api/call_events.hpp"
#include "patch_run/run_observer.hpp"

namespace arcpatch::api {

arcpatch_event replacement_event(arcpatch_event_kind kind, const replacement& source);
arcpatch_event in_place_event(arcpatch_event_kind kind, const replacement& source,
                              const in_place_plan& plan);
arcpatch_recovery recovery_of(recovery_outcome outcome);

// A patch run's events as the caller is told them, and its progress counted. `Interface` is the
// observer interface of the mode whose run it is: a patch run's, an apply's or a revert's.
template <typename Interface>
class run_events : public Interface {
 public:
  // Holds a reference and no copy, so `call` must outlive this object.
  explicit run_events(call_events& call) : call_(call) {}

  void archive_opened(const archive_files& files) override { call_.archive_opened(files); }
  void recovering() override {
    // The phase changes before the event here, while recovered tells its event first and only then
    // moves on to checking.
    call_.progress().phase(ARCPATCH_PHASE_RECOVERING);
    call_.tell(event_of(ARCPATCH_EVENT_RECOVERING));
  }
  void recovered(recovery_outcome outcome) override {
    arcpatch_event event = event_of(ARCPATCH_EVENT_RECOVERED);
    event.recovery = recovery_of(outcome);
    call_.tell(event);
    call_.progress().phase(ARCPATCH_PHASE_CHECKING);
  }
  void run_started(std::size_t replacements, std::optional<std::int64_t> bytes) override {
    arcpatch_event event = event_of(ARCPATCH_EVENT_RUN_STARTED);
    event.count = static_cast<std::int64_t>(replacements);
    // The event has no optional field for the bytes, so an unknown total goes out as -1; progress
    // gets the optional itself and can tell unknown from zero.
    event.bytes = bytes.value_or(-1);
    call_.tell(event);
    call_.progress().totals(static_cast<std::int64_t>(replacements), bytes);
    call_.progress().phase(ARCPATCH_PHASE_PLACING);
  }
  void replacement_opened(const replacement& source, std::int64_t size) override {
    sized(ARCPATCH_EVENT_REPLACEMENT_OPENED, source, size);
  }
  void comparing(const replacement& source, std::int64_t size) override {
    sized(ARCPATCH_EVENT_COMPARING, source, size);
  }
  void differs(const replacement& source) override {
    call_.tell(replacement_event(ARCPATCH_EVENT_DIFFERS, source));
  }
  void unchanged(const replacement& source) override {
    call_.tell(replacement_event(ARCPATCH_EVENT_UNCHANGED, source));
    call_.progress().unit_done();
  }
  // Its rewrite reads it all once more.
  void movie_entry(const replacement& source, const in_place_plan& plan) override {
    call_.tell(in_place_event(ARCPATCH_EVENT_MOVIE_ENTRY, source, plan));
    // No unit is counted here. The replacement is still to be written in place, and rewritten
    // counts it; counting it here too would make it two.
    call_.progress().more_bytes(plan.size);
  }
  void appended(const replacement& source, const append_plan& plan) override {
    arcpatch_event event = replacement_event(ARCPATCH_EVENT_APPENDED, source);
    event.offset = plan.data_offset;
    event.size_bytes = plan.size;
    event.fill_before = plan.fill_before();
    event.fill_after = plan.fill_after();
    call_.tell(event);
    call_.progress().unit_done();
  }
  // Goes through tell_stopping, where the other events here go through tell.
  void before_commit() override { call_.tell_stopping(event_of(ARCPATCH_EVENT_BEFORE_COMMIT)); }
  void finishing() override {
    call_.progress().phase(ARCPATCH_PHASE_FINISHING);
    call_.tell(event_of(ARCPATCH_EVENT_FINISHING));
  }
  void rewriting(const replacement& source, const in_place_plan& plan) override {
    // The name and the phase are set before the event, so progress already shows this entry when
    // the event is told.
    call_.progress().handling(source.name);
    call_.progress().phase(ARCPATCH_PHASE_WRITING_IN_PLACE);
    call_.tell(in_place_event(ARCPATCH_EVENT_REWRITING, source, plan));
  }
  void rewritten(const replacement& source, const in_place_plan& plan) override {
    call_.tell(in_place_event(ARCPATCH_EVENT_REWRITTEN, source, plan));
    call_.progress().unit_done();
  }
  void bytes_copied(std::int64_t count) override {
    arcpatch_event event = event_of(ARCPATCH_EVENT_BYTES_COPIED);
    event.bytes = count;
    call_.tell(event);
    // The same count goes to the event and to progress, so the two add up alike.
    call_.progress().bytes_done(count);
  }

 protected:
  // Protected, so that a class derived for one mode can tell events of its own through the same
  // call.
  call_events& call_;

 private:
  // Shared by replacement_opened and comparing, which differ only in the kind. Progress takes up
  // the entry's name after the event, the other way round from rewriting.
  void sized(arcpatch_event_kind kind, const replacement& source, std::int64_t size) {
    arcpatch_event event = replacement_event(kind, source);
    event.size_bytes = size;
    call_.tell(event);
    call_.progress().handling(source.name);
  }
};

}  // namespace arcpatch::api
