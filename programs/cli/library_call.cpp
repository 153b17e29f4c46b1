#include "cli/library_call.hpp"

#include <cstdint>
#include <vector>

#include "cli/standard_output.hpp"
#include "process/cli_failure.hpp"
#include "process/process.hpp"

namespace arcpatch {
namespace {

using process::standard_stream;

constexpr standard_stream STREAMS[] = {standard_stream::output, standard_stream::error};

const char* stream_name(standard_stream stream) {
  return stream == standard_stream::output ? "standard output" : "standard error";
}

static_assert(static_cast<int>(progress_phase::recovering) == ARCPATCH_PHASE_RECOVERING &&
                  static_cast<int>(progress_phase::undoing) == ARCPATCH_PHASE_UNDOING &&
                  static_cast<int>(progress_phase::finishing) == ARCPATCH_PHASE_FINISHING,
              "the library's phases are those of the progress lines");

// The phases are the progress lines' own, in the same order; the "done" line is the command
// line's to write, once the mode has said why it ended.
void feed(json_progress& lines, const arcpatch_progress& now) {
  if (now.phase == ARCPATCH_PHASE_DONE) return;
  progress_state state;
  state.phase = static_cast<progress_phase>(now.phase);
  state.done = static_cast<std::size_t>(now.done);
  if (now.total >= 0) state.total = static_cast<std::size_t>(now.total);
  state.bytes_done = now.bytes_done;
  if (now.bytes_total >= 0) state.bytes_total = now.bytes_total;
  lines.reached(state);
}

// A report's failure stops the mode: a write given up for a stop signal as that signal would,
// any other as a refusal that names it.
int stopped_by(const arcpatch_event& event, const cli_failure& error) {
  if (error.stop_signal() != 0) return error.stop_signal();
  arcpatch_event_refuse(&event, error.file().c_str(), error.what());
  return 1;
}

bool planned_a_change(int kind) {
  switch (kind) {
    case ARCPATCH_EVENT_MOVIE_ENTRY:
    case ARCPATCH_EVENT_APPENDED:
    case ARCPATCH_EVENT_EXTRACTED:
    case ARCPATCH_EVENT_UNDO_PLANNED:
    case ARCPATCH_EVENT_PATCH_WRITTEN:
    case ARCPATCH_EVENT_RECORD_RESTORED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void keep_standard_streams_out(client::request& request) {
  for (standard_stream stream : STREAMS) {
    request.keep_out(process::standard_stream_handle(stream), stream_name(stream));
  }
}

// Both streams are given up before either refusal is said, so that one into one file does not
// carry the refusal of the other into another.
void give_up_kept_out_streams(const client::failure& failed) {
  for (std::intptr_t handle : failed.kept_out) {
    for (standard_stream stream : STREAMS) {
      if (process::standard_stream_handle(stream) == handle) {
        process::discard_standard_stream(stream);
      }
    }
  }
}

namespace {

mode_result result_of(const client::result& done) {
  mode_result result;
  result.status = done.status();
  result.failed = done.failure();
  if (auto document = done.document()) result.document.emplace(*document);
  return result;
}

// The lines start after the streams are checked, and also when one of them was refused: the
// other stream still gets them.
std::optional<mode_result> refused_before_running(client::request& request, const mode_outputs& out,
                                                  const std::optional<own_refusal>& refused) {
  if (std::optional<client::result> kept_out = request.check_kept_out()) {
    mode_result result = result_of(*kept_out);
    if (result.failed) give_up_kept_out_streams(*result.failed);
    if (out.started) out.started(false);
    return result;
  }
  try {
    if (out.started) out.started(true);
  } catch (const cli_failure& error) {
    return result_of(request.refuse(ARCPATCH_FAILURE_REFUSED, error.file(), error.what()));
  }
  if (refused) {
    return result_of(request.refuse(ARCPATCH_FAILURE_BAD_REQUEST, refused->file, refused->message));
  }
  return std::nullopt;
}

}  // namespace

mode_result run_through_library(client::request& request, const mode_outputs& out,
                                const event_report& report,
                                const std::optional<own_refusal>& refused) {
  keep_standard_streams_out(request);
  request.document(out.document);
  if (std::optional<mode_result> before = refused_before_running(request, out, refused)) {
    return *before;
  }
  request.cancel_flag(process::stop_signal_flag());
  if (out.lines != nullptr) {
    request.on_progress([lines = out.lines](const arcpatch_progress& now) { feed(*lines, now); });
  }
  bool changes = false;
  request.on_event([&](const arcpatch_event& event) {
    // Told before the report, which may stop the mode: a refusal still says what was planned.
    if (planned_a_change(event.kind)) changes = true;
    try {
      report(event);
    } catch (const cli_failure& error) {
      return stopped_by(event, error);
    }
    return 0;
  });
  mode_result result = result_of(request.run());
  result.changes = changes;
  if (result.failed) give_up_kept_out_streams(*result.failed);
  return result;
}

void print_failure(const client::failure& failed) {
  flush_out();
  std::string line = "arcpatch: ";
  if (!failed.file.empty()) line += failed.file + ": ";
  line += failed.message;
  if (!failed.damage.empty()) line += "; " + failed.damage;
  write_err(line + "\n");
}

}  // namespace arcpatch
