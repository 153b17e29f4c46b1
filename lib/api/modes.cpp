/*
 * Runs the one mode that a request names. run_mode_of checks the mode and the archive, then passes
 * the request to a function that copies it into the mode's settings and calls the code that does
 * the work, with an events object as its observer. When a JSON document is wanted, a recorder
 * stands between that work and the events. Settings, events and recorder are locals of one call,
 * and a request that cannot be run leaves as a failure exception.
 */
#include "api/modes.hpp"

#include <variant>

#include "api/mode_events.hpp"
#include "api/release_modes.hpp"
#include "api/run_events.hpp"
#include "compact/compact_archive.hpp"
#include "extract/extract_entries.hpp"
#include "inspect/file_listing.hpp"
#include "journal/undo_run.hpp"
#include "json_document/list_keys.hpp"
#include "json_document/mode_recorders.hpp"
#include "json_document/run_recorder.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_file/patch_maker.hpp"
#include "patch_file/patch_revert.hpp"
#include "patch_run/patch_archive.hpp"
#include "platform/file.hpp"

namespace arcpatch::api {
namespace {

// The mode's events as the caller is told them or, with the document, through the recorder that
// records the mode on the way.
template <typename Recorder, typename Events, typename Run>
void observed(Events& events, json::document* document, Run run) {
  // Without a document the events object is itself the observer. With one, the recorder takes its
  // place and is given the events to pass on to; run accepts the observer's base type, so the same
  // lambda serves both.
  if (document == nullptr) return run(events);
  Recorder recorder(events, *document);
  run(recorder);
}

// The request's strings are UTF-8. A path built directly from a std::string would be read in the
// system's narrow encoding on Windows and could name another file.
std::filesystem::path path_of(const std::string& utf8) { return platform::path_from_utf8(utf8); }

// Reads the optional without a check, so it may be called only after run_mode_of has found an
// archive in the request.
std::filesystem::path archive_of(const arcpatch_request& request) {
  return path_of(*request.archive);
}

// Checked here and not in run_mode_of, because only some modes need a patch file.
std::filesystem::path patch_of(const arcpatch_request& request) {
  if (!request.patch) {
    throw failure::bad_request("", "no patch file: arcpatch_request_set_patch names it");
  }
  return path_of(*request.patch);
}

void patch(const arcpatch_request& request, call_events& call, json::document* document) {
  run_settings settings;
  settings.archive = archive_of(request);
  // An empty directory leaves the setting at its own default instead of turning an empty name into
  // a path.
  if (!request.directory.empty()) settings.replacement_directory = path_of(request.directory);
  settings.dry_run = request.dry_run;
  settings.journal = request.journal;
  settings.skip_unchanged = request.skip_unchanged;
  settings.measure_replacements = request.measure;
  settings.stop_requested = call.stop_requested();
  // The shared run events are enough here; apply and revert derive from the same template to add
  // their verdicts.
  run_events<run_observer> events(call);
  observed<json::patch_recorder>(
      events, document, [&](run_observer& observer) { patch_archive(settings, observer); });
}

// Told once the whole file is read; a cancel asked for meanwhile ends it then.
void list(const arcpatch_request& request, call_events& call, json::document* document) {
  listing_events guard(call);
  file_listing listed = list_file(archive_of(request), guard);
  // The file's content decides what is listed: the request's archive may name a patch file, and
  // the result then holds a patch summary.
  if (const auto* patch = std::get_if<patch_file::patch_summary>(&listed)) {
    // The document is filled before the caller is told, here and for an archive below, so it has
    // the whole listing even if the telling ends early.
    if (document != nullptr) json::record_patch_listing(*document, *patch, *request.archive);
    tell_patch_listing(call, *patch);
  } else {
    const auto& listing = std::get<archive_listing>(listed);
    if (document != nullptr) json::record_listing(*document, listing);
    tell_listing(call, listing);
  }
  // The function itself may be empty, and a 0 from it means that no stop was asked for; any other
  // number goes into the failure.
  if (auto stop = call.stop_requested()) {
    if (int number = stop()) throw failure::interrupted(call.archive_name(), number);
  }
}

void extract(const arcpatch_request& request, call_events& call, json::document* document) {
  extract_settings settings;
  settings.archive = archive_of(request);
  if (!request.directory.empty()) settings.directory = path_of(request.directory);
  settings.indexes = request.entries;
  settings.dry_run = request.dry_run;
  settings.force = request.force;
  settings.stop_requested = call.stop_requested();
  extract_events events(call);
  observed<json::extract_recorder>(
      events, document, [&](extract_observer& observer) { extract_entries(settings, observer); });
  // A dry run copies nothing: once every check has passed, what it would write counts as done.
  if (request.dry_run) call.progress().completed();
}

// The dry run is given to the settings and to the events alike. They must agree, or the progress
// would show an undoing phase for a run that only plans.
void undo(const arcpatch_request& request, call_events& call, json::document* document) {
  undo_settings settings;
  settings.archive = archive_of(request);
  settings.dry_run = request.dry_run;
  settings.stop_requested = call.stop_requested();
  undo_events events(call, request.dry_run);
  observed<json::undo_recorder>(
      events, document, [&](undo_observer& observer) { undo_last_run(settings, observer); });
  // undo_events gives totals but never counts them off, so the progress is brought to its end
  // here, dry run or not. An undo that throws does not get this far.
  call.progress().completed();
}

void make_patch(const arcpatch_request& request, call_events& call, json::document* document) {
  patch_file::make_settings settings;
  settings.archive = archive_of(request);
  if (!request.directory.empty()) settings.replacement_directory = path_of(request.directory);
  settings.patch = patch_of(request);
  settings.description = request.description;
  settings.made_by = ARCPATCH_VERSION;
  settings.force = request.force;
  settings.revertible = request.revertible;
  settings.with_manifest = request.with_manifest;
  for (const arcpatch_request::release& release : request.releases) {
    std::filesystem::path path = path_of(release.path);
    // A release without a name takes the last part of its path: "old/first.bin" becomes
    // "first.bin". The name is worked out before the path is moved from in the push_back below.
    std::string name =
        release.name.empty() ? platform::display_name(path.filename()) : release.name;
    settings.releases.push_back({std::move(name), std::move(path)});
  }
  settings.stop_requested = call.stop_requested();
  // The events get their own copy of the path that the settings hold, so the file they check
  // against the kept-out handles is the one the making will replace.
  make_events events(call, settings.patch);
  observed<json::make_recorder>(events, document, [&](patch_file::make_observer& observer) {
    patch_file::make_patch(settings, observer);
  });
}

// Serves apply and revert, whose settings share these four members. A missing patch file is
// refused by patch_of before the rest is filled in.
template <typename Settings>
Settings patch_file_settings(const arcpatch_request& request, const call_events& call) {
  Settings settings;
  settings.patch = patch_of(request);
  settings.archive = archive_of(request);
  settings.dry_run = request.dry_run;
  settings.stop_requested = call.stop_requested();
  return settings;
}

void apply(const arcpatch_request& request, call_events& call, json::document* document) {
  auto settings = patch_file_settings<patch_file::apply_settings>(request, call);
  apply_events events(call);
  observed<json::apply_recorder>(events, document, [&](patch_file::apply_observer& observer) {
    patch_file::apply_patch(settings, observer);
  });
}

void revert(const arcpatch_request& request, call_events& call, json::document* document) {
  auto settings = patch_file_settings<patch_file::revert_settings>(request, call);
  revert_events events(call);
  observed<json::revert_recorder>(events, document, [&](patch_file::revert_observer& observer) {
    patch_file::revert_patch(settings, observer);
  });
}

void compact(const arcpatch_request& request, call_events& call, json::document* document) {
  compact_settings settings;
  settings.archive = archive_of(request);
  if (request.output) settings.output = path_of(*request.output);
  settings.dry_run = request.dry_run;
  settings.stop_requested = call.stop_requested();
  // The last argument picks the byte total: the whole compacted length when an output is named,
  // only the bytes that move when the archive is compacted in place.
  compact_events events(call, request.dry_run, request.output.has_value());
  observed<json::compact_recorder>(
      events, document, [&](compact_observer& observer) { compact_archive(settings, observer); });
  // compact_events counts bytes as they move but no entries, though its totals include them; this
  // closes the count, and covers a dry run as well.
  call.progress().completed();
}

}  // namespace

// Maps the caller's number case by case instead of casting it, so an unknown number becomes an
// empty optional and no invalid run_mode reaches the switch in run_mode_of.
std::optional<run_mode> mode_of(int mode) {
  switch (mode) {
    case ARCPATCH_MODE_PATCH:
      return run_mode::patch;
    case ARCPATCH_MODE_LIST:
      return run_mode::list;
    case ARCPATCH_MODE_EXTRACT:
      return run_mode::extract;
    case ARCPATCH_MODE_UNDO:
      return run_mode::undo;
    case ARCPATCH_MODE_MAKE_PATCH:
      return run_mode::make_patch;
    case ARCPATCH_MODE_APPLY:
      return run_mode::apply;
    case ARCPATCH_MODE_REVERT:
      return run_mode::revert;
    case ARCPATCH_MODE_MAKE_MANIFEST:
      return run_mode::make_manifest;
    case ARCPATCH_MODE_VERIFY:
      return run_mode::verify;
    case ARCPATCH_MODE_STATUS:
      return run_mode::status;
    case ARCPATCH_MODE_COMPACT:
      return run_mode::compact;
    default:
      return std::nullopt;
  }
}

std::optional<run_mode> mode_of(const arcpatch_request& request) { return mode_of(request.mode); }

namespace {

// A dry run set on a mode that does not read it (a making, a listing, a verify) leaves the mode
// as it is, so the document says what the command line's would: not a dry run.
bool reads_dry_run(std::optional<run_mode> mode) {
  // An empty mode equals none of these, so an unknown mode number counts as not reading the
  // setting.
  return mode == run_mode::patch || mode == run_mode::extract || mode == run_mode::undo ||
         mode == run_mode::apply || mode == run_mode::revert || mode == run_mode::compact;
}

}  // namespace

// Refuses nothing: an unknown mode and a missing archive are passed on as empty optionals and a
// missing patch as empty text, so a request that run_mode_of will refuse can still have its
// document.
json::document document_of(const arcpatch_request& request) {
  std::optional<run_mode> mode = mode_of(request);
  return json::document(mode, request.dry_run && reads_dry_run(mode), request.archive,
                        request.patch.value_or(""));
}

// The mode is checked before the archive, so a request that lacks both is refused for its mode.
// Both checks must come before the switch, since the functions behind it use the archive without
// looking.
void run_mode_of(const arcpatch_request& request, call_events& call, json::document* document) {
  std::optional<run_mode> mode = mode_of(request);
  if (!mode) {
    throw failure::bad_request(
        "", "no such mode: " + std::to_string(request.mode) + " (arcpatch_mode)");
  }
  if (!request.archive) {
    throw failure::bad_request("", "no archive: arcpatch_request_set_archive names it");
  }
  // There is no default, so that a compiler can warn when a mode is added without a case here.
  switch (*mode) {
    case run_mode::patch:
      return patch(request, call, document);
    case run_mode::list:
      return list(request, call, document);
    case run_mode::extract:
      return extract(request, call, document);
    case run_mode::undo:
      return undo(request, call, document);
    case run_mode::make_patch:
      return make_patch(request, call, document);
    case run_mode::apply:
      return apply(request, call, document);
    case run_mode::revert:
      return revert(request, call, document);
    case run_mode::make_manifest:
      return make_manifest(request, call, document);
    case run_mode::verify:
      return verify(request, call, document);
    case run_mode::status:
      return status(request, call, document);
    case run_mode::compact:
      return compact(request, call, document);
  }
}

}  // namespace arcpatch::api
