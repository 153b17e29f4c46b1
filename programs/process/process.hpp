#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// What the command line's process as a whole is given by the system it runs on: its standard
// streams, its terminal, and the signals that ask it to stop. The library touches none of them.
namespace arcpatch::process {

// Sets the process up before it does anything else. Standard input, output or error that is
// closed is opened on the null device, so that no file the run opens can take its place and
// receive what is printed there. A run that hits the file size limit or loses its standard
// output sees a failed call and undoes its work, instead of being killed halfway through.
// Throws when the null device cannot be opened.
void prepare_process();

// Whether standard error goes to a terminal, where a progress line may be drawn.
bool stderr_is_terminal();

enum class standard_stream { output, error };

// The descriptor the stream writes through (on Windows, its HANDLE), as the library's
// arcpatch_request_keep_out takes it.
std::intptr_t standard_stream_handle(standard_stream stream);

// Sends whatever is written to the stream from now on to the null device.
void discard_standard_stream(standard_stream stream) noexcept;

// Whether the stream goes to a terminal (a console on Windows), where a person reads each line
// as it comes.
bool standard_stream_is_terminal(standard_stream stream);

// Whether the stream is a pipe whose reader has gone, so that nothing written to it can arrive;
// told without writing to it.
bool standard_stream_reader_gone(standard_stream stream) noexcept;

// Writes all of `text` to the stream; gives 0, or the error (errno's number) that stopped it.
// Once a stop signal has come, a write that would wait (on a pipe that nobody reads, a terminal
// held with Ctrl-S) is given up, and so is one that is waiting when the signal comes: then it
// gives EINTR, and the run goes on to stop instead of holding the archive until the reader goes.
int write_standard_stream(standard_stream stream, std::string_view text) noexcept;

// From now on the signals that ask a program to stop are only recorded, for the run to stop at
// its next safe point: SIGINT, SIGTERM, SIGHUP and SIGQUIT; on Windows Ctrl-C, Ctrl-Break and
// the console window closing. A signal the process was started with ignored (nohup) stays so.
// A write to a standard stream that waits when one comes returns to the run: on POSIX the signal
// interrupts it, on Windows it is cancelled once it has waited a moment. The library's reads that
// may be given up do the same when stop_signal_flag is their cancel flag.
void catch_stop_signals();

// The number of the first signal recorded since catch_stop_signals, or 0.
int caught_stop_signal() noexcept;

// The int that caught_stop_signal reads, which the signal sets: the library's cancel flag
// (arcpatch_request_set_cancel_flag), so that a read of the library's that waits gives up too.
const volatile int* stop_signal_flag() noexcept;

// A thread of the tool's own beside the run's, such as the one that keeps the progress lines
// coming while the run waits in one long call. Stop signals must reach the run's thread, where
// they interrupt the call it waits in: `start` starts the thread so that it never takes one, and
// the thread calls enter_helper_thread first. From then on its writes to a standard stream never
// hold the process after a stop: on POSIX they never wait at all (a stream without room now
// gets nothing, and the write gives EAGAIN), on Windows they are cancelled as the run's are.
void start_helper_thread(const std::function<void()>& start);
void enter_helper_thread();

}  // namespace arcpatch::process
