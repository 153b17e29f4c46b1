"""One call of the library: the request, the callbacks that cross into Python, Ctrl-C, and the
result or the exception."""

import atexit
import contextlib
import ctypes
import os
import signal
import socket
import threading

from . import _native
from ._native import library
from ._types import EventKind, FailureKind, event_from, known, progress_from
from .errors import error_class

# The value the cancel callback gives when a callback raised something else than
# KeyboardInterrupt: the call ends Stopped, and the callback's exception is raised instead.
_STOP_FOR_A_CALLBACK_ERROR = 1
# The largest stop number the library's int holds: a larger one would be cut to its low bits,
# 0 for 2**32, and the call would not stop.
_LARGEST_STOP = 2**31 - 1

# The kinds whose callback's answer stops the call (arcpatch_event_fn); elsewhere the library
# does not look at it, and neither does the module: a callback that returns what it logged
# (sys.stderr.write's count) does not stop the call at the next ask. Each is told once, and
# always asked for, so that a Ctrl-C or a callback's exception met after the library's last
# look at the cancel flag still stops the call before it writes inside the archive or publishes
# a file.
_ANSWERED_KINDS = frozenset({
    EventKind.ARCHIVE_OPENED, EventKind.BEFORE_COMMIT, EventKind.FILE_EXISTS,
    EventKind.PATCH_WRITTEN, EventKind.MANIFEST_WRITTEN, EventKind.UNDO_PLANNED,
    EventKind.COMPACTION_PLANNED})


def _stop_number(answer):
    """What a callback's true answer stops the call with: a positive int as it is, where the
    library's int holds it (the library counts any number above 127 as 127), a larger one as the
    largest it holds; anything else true (True, a non-empty list, say) as 1."""
    if isinstance(answer, int) and not isinstance(answer, bool) and answer > 0:
        return min(answer, _LARGEST_STOP)
    return 1


class _Callbacks:
    """The C callbacks of one call. Nothing raised in Python crosses back into C: the first
    exception is kept, the call is stopped where the library can stop it, and the exception is
    raised once arcpatch_run has returned."""

    def __init__(self, collector, events, progress, cancel, details):
        self.collector = collector
        self.handlers = collector.handlers if details else {}
        # Kept by the library in its result, read after the call: no call into Python for them.
        self.kept_kinds = sorted(collector.kept) if details else []
        self.user_events = events
        self.user_progress = progress
        self.user_cancel = cancel
        self.raised = None
        self.interrupted = False
        # The request's cancel flag: the library reads it where it can stop, with no call into
        # Python. The first number set stays.
        self.flag = ctypes.c_int(0)

    @property
    def stop(self):
        return self.flag.value

    def ask_stop(self, number):
        if not self.flag.value:
            self.flag.value = number

    def event_kinds(self):
        """The kinds the event callback is told: those the collector keeps and those that can
        stop the call; every kind (None) for a caller's own callback."""
        if self.user_events is not None:
            return None
        return sorted({*self.handlers, *_ANSWERED_KINDS})

    def fail(self, error):
        if self.raised is None:
            self.raised = error
        self.ask_stop(signal.SIGINT if isinstance(error, KeyboardInterrupt)
                      else _STOP_FOR_A_CALLBACK_ERROR)

    def interrupt(self, signum, frame):
        self.interrupted = True
        self.ask_stop(signum)

    def event_callback(self):
        """The event callback. The kinds asked for are the collector's and those that can stop
        the call, a few a call: the events of each entry are kept in the library's result
        instead. Without a caller's events= the callback does no more than hand the structure
        over, with its names bound in a closure."""
        if self.user_events is not None:
            return self.on_event
        handlers = self.handlers
        from_address = _native.Event.from_address
        flag = self.flag
        fail = self.fail

        def collect(address, user):
            try:
                native = from_address(address)
                handler = handlers.get(native.kind)
                if handler is not None:
                    handler(native)
            except BaseException as error:  # KeyboardInterrupt too: nothing may cross into C
                fail(error)
            return flag.value

        return collect

    def on_event(self, address, user):
        try:
            native = _native.Event.from_address(address)
            handler = self.handlers.get(native.kind)
            if handler is not None:
                handler(native)
            if not self.stop:
                answer = self.user_events(event_from(native))
                if answer and native.kind in _ANSWERED_KINDS:
                    self.ask_stop(_stop_number(answer))
        except BaseException as error:  # KeyboardInterrupt too: nothing may cross into C
            self.fail(error)
        return self.stop

    def on_progress(self, native, user):
        try:
            if not self.stop:
                self.user_progress(progress_from(native.contents))
        except BaseException as error:
            self.fail(error)

    def on_cancel(self, user):
        """Asked beside the flag, while it is 0: the caller's cancel, if any. Only calling into
        Python lets a Ctrl-C's handler run where no watch sets the flag for it."""
        try:
            if not self.stop and self.user_cancel is not None:
                answer = self.user_cancel()
                if answer:
                    self.ask_stop(_stop_number(answer))
        except BaseException as error:
            self.fail(error)
        return self.stop


class _SigintWatch:
    """Python runs a signal's handler only between its own bytecodes, which a call that calls
    no Python back never reaches. Python's C handler also writes the signal's number to the
    wakeup fd: a thread of the watch's own reads it there and sets the cancel flag, which the
    library reads while it runs."""

    def __init__(self, flag):
        self.flag = flag
        self.reader, self.writer = socket.socketpair()
        self.writer.setblocking(False)  # as set_wakeup_fd requires
        self.thread = threading.Thread(target=self.watch, name="arcpatch SIGINT watch",
                                       daemon=True)

    def watch(self):
        while True:
            try:
                received = self.reader.recv(64)
            except OSError:
                return
            if signal.SIGINT in received and not self.flag.value:
                self.flag.value = signal.SIGINT
            if not received or 0 in received:  # the watch's own end
                return

    def start(self):
        """True when the watch took the wakeup fd; a program's own (asyncio's) is left alone,
        and the watch is not used."""
        try:
            earlier = signal.set_wakeup_fd(self.writer.fileno())
        except (ValueError, OSError):
            self.close()
            return False
        if earlier != -1:
            signal.set_wakeup_fd(earlier)
            self.close()
            return False
        self.thread.start()
        return True

    def stop(self):
        signal.set_wakeup_fd(-1)
        try:
            self.writer.send(b"\0")
        except OSError:
            pass  # full of SIGINTs: the thread will still read a zero-length end at close
        self.thread.join()
        self.close()

    def close(self):
        self.reader.close()
        self.writer.close()


@contextlib.contextmanager
def _sigint_stops(callbacks):
    """For the call's duration, on the main thread, a SIGINT only asks the call to stop: the
    Python handler in place (KeyboardInterrupt's) is called once the library has returned. A
    handler that raised inside a callback would raise where no one could catch it. Gives the
    handler that was in place (None when it is left alone) and whether a watch sets the flag."""
    if threading.current_thread() is not threading.main_thread():
        yield None, False
        return
    previous = signal.getsignal(signal.SIGINT)
    if not callable(previous):
        yield None, False
        return
    watch = _SigintWatch(callbacks.flag)
    watched = False
    # The watch only while the module's handler is in place: a SIGINT that comes as the watch
    # starts or ends still only asks, and the handler that was in place cannot raise between,
    # where the wakeup fd would be left set to the watch's socket and its thread running.
    signal.signal(signal.SIGINT, callbacks.interrupt)
    try:
        watched = watch.start()
        yield previous, watched
    finally:
        if watched:
            watch.stop()
        signal.signal(signal.SIGINT, previous)


class _RunningCalls:
    """The calls in the library on other threads than the main one. When the interpreter exits
    it ends a daemon thread that calls back into Python (pthread_exit): one inside the library's
    callback aborts the whole process, which the library's frames do not let through. So at the
    exit, once Python has joined its other threads, each call still running is asked to stop,
    and the exit waits for it to return (for a while: see _EXIT_WAIT_SECONDS): it stops at the
    library's next ask, or completes the writing it has begun. A call on such a thread begun
    after that is refused."""

    def __init__(self):
        self.forget()

    def forget(self):
        """A child that fork() made has none of the parent's other threads, so none of their
        calls, which its exit would wait for without end; the lock may have been held."""
        self.changed = threading.Condition()
        self.calls = set()
        self.closing = False

    @contextlib.contextmanager
    def running(self, callbacks):
        if threading.current_thread() is threading.main_thread():
            yield
            return
        with self.changed:
            if self.closing:
                raise RuntimeError("arcpatch: the interpreter is exiting: no call begins now")
            self.calls.add(callbacks)
        try:
            yield
        finally:
            with self.changed:
                self.calls.discard(callbacks)
                self.changed.notify_all()

    def stop_all(self):
        with self.changed:
            self.closing = True
            for callbacks in self.calls:
                callbacks.ask_stop(_STOP_AT_EXIT)
            self.changed.wait_for(lambda: not self.calls, timeout=_EXIT_WAIT_SECONDS)


# What a call that the interpreter's exit stops ends with: Stopped, stop 1.
_STOP_AT_EXIT = 1
# How long the exit waits for those calls: a call asked to stop returns at the library's next
# ask, or once the writing it has begun is done, well within it; a callback that waits for
# what will not come (a full queue the main thread no longer empties) must not hang the exit.
_EXIT_WAIT_SECONDS = 10
_running_calls = _RunningCalls()
atexit.register(_running_calls.stop_all)
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_running_calls.forget)


def _note(error, text):
    if hasattr(error, "add_note"):
        error.add_note(text)
    else:
        error.__notes__ = [*getattr(error, "__notes__", []), text]


def _set(request, setter, value):
    values = value if isinstance(value, tuple) else (value,)
    for one in values:
        if isinstance(one, bytes) and b"\0" in one:
            raise ValueError(f"arcpatch: a path or text holds a zero byte: {one!r}")
    if getattr(library, f"arcpatch_request_{setter}")(request, *values) != 0:
        raise MemoryError(f"arcpatch: the library could not take {setter}")


def _set_entries(request, entries):
    # ctypes would cut a larger number down to 32 bits, which could name another entry.
    for entry in entries:
        if not -2**31 <= entry < 2**31:
            raise OverflowError(f"arcpatch: no archive has an entry {entry}")
    array = (ctypes.c_int32 * len(entries))(*entries)
    if library.arcpatch_request_set_entries(request, array, len(entries)) != 0:
        raise MemoryError("arcpatch: the library could not take the entries")


def _failure_of(result):
    failure = library.arcpatch_result_failure(result)
    if not failure:
        return None
    decode = _native.decode
    return {
        "kind": known(FailureKind, library.arcpatch_failure_kind_of(failure)),
        "file": decode(library.arcpatch_failure_file(failure)) or "",
        "message": decode(library.arcpatch_failure_message(failure)) or "",
        "damage": decode(library.arcpatch_failure_damage(failure)) or "",
        "stop": library.arcpatch_failure_stop(failure),
        "entries": [library.arcpatch_failure_entry(failure, at)
                    for at in range(library.arcpatch_failure_entry_count(failure))],
    }


def _set_event_kinds(request, kinds):
    if kinds is None:
        return
    array = (ctypes.c_int * len(kinds))(*kinds)
    if library.arcpatch_request_set_event_kinds(request, array, len(kinds)) != 0:
        raise MemoryError("arcpatch: the library could not take the event kinds")


def _keep_events(request, kinds):
    if not kinds:
        return
    array = (ctypes.c_int * len(kinds))(*kinds)
    if library.arcpatch_request_keep_events(request, array, len(kinds)) != 0:
        raise MemoryError("arcpatch: the library could not take the kinds to keep")


class _KeptEvents:
    """The library's result of a call, held for the events it kept until a result's list is
    first read, or the result is dropped unread."""

    def __init__(self, result):
        self.result = result

    def events(self):
        """Each kept event's structure, in the order told, read while the result is held."""
        result = self.result
        if not library.arcpatch_result_events_complete(result):
            raise MemoryError("arcpatch: the library ran out of memory while it kept the "
                              "call's events: the result's lists are not there")
        from_address = _native.Event.from_address
        event = library.arcpatch_result_event
        for at in range(library.arcpatch_result_event_count(result)):
            yield from_address(event(result, at))

    # Bound now: at the interpreter's exit the module's globals may be gone before this is.
    def free(self, _free=library.arcpatch_result_free):
        result, self.result = self.result, None
        if result:
            _free(result)

    __del__ = free


def _run_request(request, callbacks, keep):
    """Runs the request; gives (status, failure fields, document, previous SIGINT handler or
    None, the kept events or None), the result freed unless it kept events. The cancel
    callback, kept in `keep`, is set for the caller's cancel, or for a Ctrl-C that no watch
    turns into the flag."""
    with _sigint_stops(callbacks) as (previous, watched):
        if callbacks.user_cancel is not None or (previous is not None and not watched):
            keep.append(_native.CANCEL_FN(callbacks.on_cancel))
            library.arcpatch_request_set_cancel(request, keep[-1], None)
        with _running_calls.running(callbacks):
            result = library.arcpatch_run(request)
    held = _KeptEvents(result)
    status = library.arcpatch_result_status(result)
    failure = _failure_of(result)
    document = _native.decode(library.arcpatch_result_document(result))
    if not library.arcpatch_result_event_count(result) and library.arcpatch_result_events_complete(
            result):
        held.free()
        held = None
    return status, failure, document, previous, held


def run(mode, settings, collector, *, events=None, progress=None, cancel=None, details=True):
    """Runs `mode` with `settings`, a list of (setter name, value) such as ("set_archive",
    b"game.arc"), and `collector`, which turns the events into the call's result. Gives that
    result, or raises what the library or a callback raised."""
    for name, callback in (("events", events), ("progress", progress), ("cancel", cancel)):
        # Else the library would call it, and the TypeError stop the call it had begun.
        if callback is not None and not callable(callback):
            raise TypeError(f"arcpatch: {name} must be callable, not {callback!r}")
    request = library.arcpatch_request_new(int(mode))
    if not request:
        raise MemoryError("arcpatch: the library could not make a request")
    callbacks = _Callbacks(collector, events, progress, cancel, details)
    # Kept alive for the call: the library holds only their addresses.
    keep = [_native.EVENT_FN(callbacks.event_callback())]
    try:
        for setter, value in settings:
            if setter == "set_entries":
                _set_entries(request, value)
            else:
                _set(request, setter, value)
        library.arcpatch_request_set_cancel_flag(request, ctypes.byref(callbacks.flag))
        library.arcpatch_request_set_events(request, keep[0], None)
        _set_event_kinds(request, callbacks.event_kinds())
        _keep_events(request, callbacks.kept_kinds)
        if progress is not None:
            keep.append(_native.PROGRESS_FN(callbacks.on_progress))
            library.arcpatch_request_set_progress(request, keep[-1], None)
        status, failure, document, previous, kept = _run_request(request, callbacks, keep)
    finally:
        library.arcpatch_request_free(request)
    outcome = collector.finish(kept)
    outcome.document = document
    error = None
    if failure is not None:
        error = error_class(failure["kind"])(status, result=outcome, document=document,
                                             **failure)
    _raise_what_callbacks_caught(callbacks, previous, error)
    if error is not None:
        raise error
    return outcome


def _raise_what_callbacks_caught(callbacks, previous, error):
    """A Ctrl-C during the call goes to the handler that was in place (KeyboardInterrupt), an
    exception raised in a callback is raised again; each carries a note of how the call
    ended."""
    outcome = str(error) if error is not None else "arcpatch: the call had done its work"
    if callbacks.interrupted and previous is not None:
        try:
            previous(signal.SIGINT, None)
        except BaseException as raised:
            _note(raised, outcome)
            raise
    if callbacks.raised is not None:
        _note(callbacks.raised, outcome)
        raise callbacks.raised
