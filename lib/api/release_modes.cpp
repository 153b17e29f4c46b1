/*
 * Runs the three modes that examine an archive: writing its manifest, comparing it with manifests,
 * and telling which patches it carries. Each public function turns the request into settings and
 * passes an observer to the manifest or patch_status code, which reports the opening and the
 * reading back through it. verify and status then look once more for a stop, fill the document if
 * there is one, and after that tell their events. make_manifest records and tells from within its
 * observer, in before_commit. Events borrow their strings from the result structures, so those
 * must stay alive through each tell.
 */
#include "api/release_modes.hpp"

#include <string>
#include <vector>

#include "api/mode_events.hpp"
#include "common/failure.hpp"
#include "json_document/release_keys.hpp"
#include "manifest/manifest_maker.hpp"
#include "manifest/verify.hpp"
#include "patch_status/patch_status.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {
namespace {

// Gives the request's files as paths in the order they were added, and refuses an empty list as a
// bad request. Callers rely on at least one path coming back; `what` names the missing thing in
// the message.
std::vector<std::filesystem::path> files_of(const arcpatch_request& request, const char* what) {
  if (request.files.empty()) {
    throw failure::bad_request("",
                               std::string("no ") + what + ": arcpatch_request_add_file names it");
  }
  std::vector<std::filesystem::path> paths;
  for (const std::string& file : request.files) paths.push_back(platform::path_from_utf8(file));
  return paths;
}

// The archive's opening as for every mode, and the bytes read as the progress counts them.
template <typename Observer>
class reading_events : public Observer {
 public:
  explicit reading_events(call_events& call) : call_(call) {}

  void archive_opened(const archive_files& files) override { call_.archive_opened(files); }
  void reading(std::int64_t read, std::int64_t bytes) override {
    // A reading of 0 opens a pass: it sets the byte total, with the unit total unknown, and enters
    // the phase. Later readings carry the running position, not a step.
    if (read == 0) {
      call_.progress().totals(std::nullopt, bytes);
      call_.progress().phase(phase_);
    } else {
      // The progress count adds up steps, so the last position is taken off: readings of 0, 4096
      // and 10000 add 4096 and then 5904.
      call_.progress().bytes_done(read - reported_);
    }
    // Also runs for a reading of 0, which starts the next pass's steps from zero again.
    reported_ = read;
  }

 protected:
  call_events& call_;
  // Entered at the first reading; a derived observer may put another phase here before then.
  arcpatch_phase phase_ = ARCPATCH_PHASE_CHECKING;

 private:
  std::int64_t reported_ = 0;
};

class manifest_events : public reading_events<manifest::make_observer> {
 public:
  manifest_events(call_events& call, json::document* document, std::filesystem::path manifest)
      : reading_events(call), document_(document), manifest_(std::move(manifest)) {
    // The member belongs to the base class, so it is set in the body rather than in the
    // initializer list. It must be set before the first reading, which is when the base class uses
    // it.
    phase_ = ARCPATCH_PHASE_MAKING;
  }

  void archive_opened(const archive_files& files) override {
    reading_events::archive_opened(files);
    // A file already at the manifest's path is compared with those the caller wants kept out,
    // before anything is written there. Where no file exists there is no identity to compare.
    if (auto existing = platform::identity_at(manifest_)) {
      call_.refuse_kept_out(*existing, platform::display_name(manifest_));
    }
  }
  // Fills the document before the event goes out, and moves to the finishing phase only if
  // tell_stopping returns. The event's name points into `made`, which lives through this call.
  void before_commit(const manifest::made_manifest& made) override {
    if (document_ != nullptr) json::record_manifest(*document_, made);
    arcpatch_event event = event_of(ARCPATCH_EVENT_MANIFEST_WRITTEN);
    event.name = made.name.c_str();
    event.count = made.entries;
    event.size_bytes = made.bytes;
    call_.tell_stopping(event);
    call_.progress().phase(ARCPATCH_PHASE_FINISHING);
  }

 private:
  json::document* document_;
  std::filesystem::path manifest_;
};

// Sums up one release: `count` is the number of differing entries, while the entry count,
// fingerprint and size are those of the release, not of the archive at hand.
void tell_release(const call_events& call, const manifest::release_comparison& release) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_RELEASE_COMPARED);
  event.name = release.file.c_str();
  event.text = release.label.c_str();
  event.count = static_cast<std::int64_t>(release.differing.size());
  event.archive_entries = static_cast<std::int64_t>(release.release.entries.size());
  event.fingerprint = release.release.fingerprint;
  event.size_bytes = release.release.archive_length;
  event.flags = release.same_layout ? 0u : ARCPATCH_RELEASE_OTHER_LAYOUT;
  call.tell(event);
}

void tell_differing(const call_events& call, const manifest::differing_entry& entry) {
  arcpatch_event event = event_of(ARCPATCH_EVENT_ENTRY_DIFFERS);
  event.entry = entry.index;
  // A side that lacks the entry is told as -1, which keeps it apart from an entry of size 0. An
  // entry found only in the release thus has size_bytes -1 and its release size in old_size.
  event.size_bytes = entry.in_archive ? entry.size : -1;
  event.old_size = entry.in_release ? entry.release_size : -1;
  // An unreadable record is one whose data lies outside the data area, whichever way.
  if (!entry.readable) event.problem = ARCPATCH_RECORD_PAST_END;
  call.tell(event);
}

// The first entries, enough to find them; a message about a whole other release stays a line.
std::string entry_list(const std::vector<manifest::differing_entry>& differing) {
  // With 12 differing entries the text holds the first ten indices and then " and 2 more"; with
  // exactly ten there is no such ending.
  constexpr std::size_t shown = 10;
  std::string listed;
  for (std::size_t i = 0; i < differing.size() && i < shown; ++i) {
    if (i > 0) listed += ", ";
    listed += std::to_string(differing[i].index);
  }
  if (differing.size() > shown) {
    listed += " and " + std::to_string(differing.size() - shown) + " more";
  }
  return listed;
}

// Tells every release's summary first, then the differing and patched entries of the closest one
// alone, and last the verdict on the archive. `closest` is an index into `releases`, so there must
// be at least one release.
void tell_verification(const call_events& call, const manifest::verification& verified) {
  for (const manifest::release_comparison& release : verified.releases) tell_release(call, release);
  const manifest::release_comparison& closest = verified.releases[verified.closest];
  for (const manifest::differing_entry& entry : closest.differing) tell_differing(call, entry);
  for (std::int32_t index : closest.patched) {
    arcpatch_event patched = event_of(ARCPATCH_EVENT_ENTRY_PATCHED);
    patched.entry = index;
    // `sizes` is indexed by the archive's entry number, not by the position in the `patched` list.
    patched.size_bytes = verified.sizes[static_cast<std::size_t>(index)];
    call.tell(patched);
  }
  arcpatch_event event = event_of(ARCPATCH_EVENT_ARCHIVE_VERIFIED);
  event.name = closest.file.c_str();
  event.text = closest.label.c_str();
  event.count = static_cast<std::int64_t>(closest.differing.size());
  event.archive_entries = verified.entry_count;
  event.bytes = verified.unreferenced;
  // The flag follows matches(), not the count above: a release can have no differing entry and
  // still have another layout.
  event.flags = closest.matches() ? ARCPATCH_RELEASE_MATCHES : 0u;
  call.tell(event);
}

// The refusal of an archive that is no release given, with the closest one.
failure differs_from(const call_events& call, const manifest::verification& verified) {
  const manifest::release_comparison& closest = verified.releases[verified.closest];
  // The wording depends on how many releases were compared: with one, "3 of 200 entries differ
  // from the release" and its label; with more, "the closest release, " and the label.
  std::string what = verified.releases.size() > 1 ? "the closest release, " : "the release ";
  std::string message = std::to_string(closest.differing.size()) + " of " +
                        std::to_string(closest.compared) + " entries differ from " + what +
                        closest.label;
  if (!closest.same_layout) message += ", whose entry count or skip block differs";
  std::vector<std::int32_t> entries;
  for (const manifest::differing_entry& entry : closest.differing) entries.push_back(entry.index);
  // The message shortens the list, while the failure carries every index. With no differing entry
  // the colon and the list are both left out.
  if (!entries.empty()) message += ": " + entry_list(closest.differing);
  return failure(call.archive_name(), message, std::move(entries));
}

// The switch names each state and has no default, so a compiler that checks switches can point out
// a state added later. The return after it serves a value outside the enumerators.
arcpatch_entry_state entry_state_of(patch_status::entry_state state) {
  switch (state) {
    case patch_status::entry_state::applied:
      return ARCPATCH_STATE_APPLIED;
    case patch_status::entry_state::not_applied:
      return ARCPATCH_STATE_NOT_APPLIED;
    case patch_status::entry_state::other_data:
      return ARCPATCH_STATE_OTHER_DATA;
    case patch_status::entry_state::other_patch:
      return ARCPATCH_STATE_OTHER_PATCH;
  }
  return ARCPATCH_STATE_OTHER_DATA;
}

// Built like entry_state_of; a value outside the enumerators comes out as not applied.
arcpatch_patch_state patch_state_of(patch_status::patch_state state) {
  switch (state) {
    case patch_status::patch_state::applied:
      return ARCPATCH_PATCH_APPLIED;
    case patch_status::patch_state::not_applied:
      return ARCPATCH_PATCH_NOT_APPLIED;
    case patch_status::patch_state::partly_applied:
      return ARCPATCH_PATCH_PARTLY_APPLIED;
    case patch_status::patch_state::conflicting:
      return ARCPATCH_PATCH_CONFLICTING;
  }
  return ARCPATCH_PATCH_NOT_APPLIED;
}

// Tells each patch's entries before the patch's own summary. `other` and `conflicts_with` are
// indices into `patches`, so the vector must be the whole one, in its original order.
void tell_status(const call_events& call, const std::vector<patch_status::patch_status>& patches) {
  for (const patch_status::patch_status& patch : patches) {
    for (const patch_status::entry_status& entry : patch.entries) {
      arcpatch_event event = event_of(ARCPATCH_EVENT_STATUS_ENTRY);
      event.name = patch.file.c_str();
      event.entry = entry.index;
      event.verdict = entry_state_of(entry.state);
      event.text = patch_status::state_words(entry.state);
      event.size_bytes = entry.size;
      if (entry.state == patch_status::entry_state::other_patch) {
        // `reason` holds the file name of the other patch whose data the entry has; for the other
        // states it stays as event_of left it.
        event.reason = patches[entry.other].file.c_str();
      }
      call.tell(event);
    }
    arcpatch_event event = event_of(ARCPATCH_EVENT_PATCH_STATUS);
    event.name = patch.file.c_str();
    event.verdict = patch_state_of(patch.state);
    event.text = patch_status::state_words(patch.state);
    event.count = static_cast<std::int64_t>(patch.entries.size());
    if (!patch.conflicts_with.empty()) {
      // An event has room for one name, so only the first conflicting patch is given.
      event.reason = patches[patch.conflicts_with.front()].file.c_str();
    }
    call.tell(event);
  }
}

// Turns a stop asked for into a failure carrying the number that the stop function returned; 0
// means go on. An absent stop function means there is nothing to ask.
void stop_if_asked(const call_events& call) {
  if (auto stop = call.stop_requested()) {
    if (int number = stop()) throw failure::interrupted(call.archive_name(), number);
  }
}

}  // namespace

void make_manifest(const arcpatch_request& request, call_events& call, json::document* document) {
  std::vector<std::filesystem::path> files = files_of(request, "manifest to write");
  // files_of has already refused an empty list, so past this check there is exactly one path and
  // front() is valid.
  if (files.size() > 1) {
    throw failure::bad_request(
        "", "a make manifest writes one manifest, not " + std::to_string(files.size()));
  }
  manifest::make_settings settings;
  // The archive must be set by the time a mode runs, as its optional is dereferenced here; verify
  // and status need the same.
  settings.archive = platform::path_from_utf8(*request.archive);
  settings.manifest = files.front();
  settings.description = request.description;
  settings.made_by = ARCPATCH_VERSION;
  settings.force = request.force;
  settings.stop_requested = call.stop_requested();
  // The observer gets the same path that the settings name, so the file it checks is the one to be
  // written.
  manifest_events events(call, document, settings.manifest);
  manifest::make_manifest(settings, events);
}

void verify(const arcpatch_request& request, call_events& call, json::document* document) {
  manifest::verify_settings settings;
  settings.archive = platform::path_from_utf8(*request.archive);
  settings.manifests = files_of(request, "manifest");
  settings.stop_requested = call.stop_requested();
  reading_events<manifest::verify_observer> events(call);
  manifest::verification verified = manifest::verify_archive(settings, events);
  // Asked again after the reading, so that a late stop ends the call before the document is filled
  // or an event told.
  stop_if_asked(call);
  if (document != nullptr) json::record_verification(*document, verified);
  tell_verification(call, verified);
  // A mismatch is thrown last, when the document and the events already hold the full comparison.
  // Thrown earlier, the caller would get the message alone.
  if (!verified.releases[verified.closest].matches()) throw differs_from(call, verified);
}

void status(const arcpatch_request& request, call_events& call, json::document* document) {
  patch_status::status_settings settings;
  settings.archive = platform::path_from_utf8(*request.archive);
  settings.patches = files_of(request, "patch file");
  settings.stop_requested = call.stop_requested();
  listing_events events(call);
  std::vector<patch_status::patch_status> patches =
      patch_status::status_of_patches(settings, events);
  // The same order as in verify, but no state of a patch is a failure here: a conflicting patch is
  // told like the others.
  stop_if_asked(call);
  if (document != nullptr) json::record_status(*document, patches);
  tell_status(call, patches);
}

}  // namespace arcpatch::api
