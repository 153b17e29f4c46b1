#pragma once

#include <optional>

#include "platform/file.hpp"

// What the process as a whole is given by the system it runs on: its standard streams, its
// terminal, and the signals that ask it to stop.
namespace arcpatch::platform {

// The user running the tool, comparable with file_info::owner.
std::uint64_t current_user();

// Sets the process up before it does anything else. Standard input, output or error that is
// closed is opened on the null device, so that no file the run opens can take its place and
// receive what is printed there. A run that hits the file size limit or loses its standard
// output sees a failed call and undoes its work, instead of being killed halfway through.
// Throws when the null device cannot be opened.
void prepare_process();

// Whether standard error goes to a terminal, where a progress line may be drawn.
bool stderr_is_terminal();

enum class standard_stream { output, error };

// The file the stream writes into, when it has one: none for a terminal, a pipe or a device.
// Only its device and number are sure to be filled in, which is what tells it is some file.
std::optional<file_identity> standard_stream_file(standard_stream stream);

// Sends whatever is written to the stream from now on to the null device.
void discard_standard_stream(standard_stream stream) noexcept;

// From now on the signals that ask a program to stop are only recorded, for the run to stop at
// its next safe point: SIGINT, SIGTERM, SIGHUP and SIGQUIT; on Windows Ctrl-C, Ctrl-Break and
// the console window closing. A signal the process was started with ignored (nohup) stays so.
void catch_stop_signals();

// The number of the first signal recorded since catch_stop_signals, or 0.
int caught_stop_signal() noexcept;

}  // namespace arcpatch::platform
