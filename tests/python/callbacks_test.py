"""Progress, events and cancel; exceptions raised inside callbacks, and Ctrl-C."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import unittest

import archive_model
import arcpatch
from arcpatch import _call
from fixture import ArchiveTestCase


class Callbacks(ArchiveTestCase):
    def setUp(self):
        super().setUp()
        self.original = self.make_archive()
        self.edits_made = self.edit_two()
        # Python's own handler, even where the tests were started with SIGINT ignored (in the
        # background of a shell without job control).
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)

    def assertUntouched(self):
        self.assertArchiveIs(self.original)

    def test_progress_is_told_how_far_the_call_has_got(self):
        seen = []
        arcpatch.patch(self.archive, self.edits, measure=True, progress=seen.append)
        self.assertTrue(seen)
        self.assertTrue(all(isinstance(p, arcpatch.Progress) for p in seen))
        self.assertEqual(seen[-1].phase, arcpatch.Phase.DONE)
        self.assertIn(arcpatch.Phase.PLACING, {p.phase for p in seen})
        self.assertEqual(seen[-1].done, 2)
        seconds = [p.seconds for p in seen]
        self.assertEqual(seconds, sorted(seconds))
        total = sum(len(data) for data in self.edits_made.values())
        self.assertIn(total, {p.bytes_total for p in seen})

    def test_every_mode_tells_its_progress_from_starting_to_done(self):
        patch_file = self.folder / "fix.arcpatch"
        copy = self.folder / "copy.arc"
        shutil.copyfile(self.archive, copy)
        extracted = self.folder / "extracted"
        extracted.mkdir()
        calls = [
            ("make patch", lambda **kw: arcpatch.make_patch(patch_file, self.archive, self.edits,
                                                            **kw)),
            ("list", lambda **kw: arcpatch.list_entries(self.archive, **kw)),
            ("extract", lambda **kw: arcpatch.extract(self.archive, extracted, **kw)),
            ("apply", lambda **kw: arcpatch.apply(patch_file, copy, **kw)),
            ("revert", lambda **kw: arcpatch.revert(patch_file, copy, **kw)),
            ("patch", lambda **kw: arcpatch.patch(self.archive, self.edits, **kw)),
            ("undo", lambda **kw: arcpatch.undo(self.archive, **kw)),
            ("a refused undo", lambda **kw: arcpatch.undo(self.archive, **kw)),
        ]
        for name, call in calls:
            with self.subTest(name):
                seen = []
                if name.startswith("a refused"):
                    with self.assertRaises(arcpatch.Error):
                        call(progress=seen.append)
                else:
                    call(progress=seen.append)
                self.assertEqual((seen[0].phase, seen[-1].phase),
                                 (arcpatch.Phase.STARTING, arcpatch.Phase.DONE))

    def test_events_tell_what_each_replacement_did(self):
        seen = []
        arcpatch.patch(self.archive, self.edits, events=seen.append)
        kinds = [event.kind for event in seen]
        # Every kind, those the module's result does not keep too.
        for kind in (arcpatch.EventKind.ARCHIVE_OPENED, arcpatch.EventKind.RUN_STARTED,
                     arcpatch.EventKind.REPLACEMENT_OPENED, arcpatch.EventKind.BYTES_COPIED,
                     arcpatch.EventKind.APPENDED, arcpatch.EventKind.MOVIE_ENTRY,
                     arcpatch.EventKind.BEFORE_COMMIT, arcpatch.EventKind.FINISHING):
            self.assertIn(kind, kinds)
        self.assertLess(kinds.index(arcpatch.EventKind.RUN_STARTED),
                        kinds.index(arcpatch.EventKind.APPENDED))
        appended = next(e for e in seen if e.kind == arcpatch.EventKind.APPENDED)
        size, offset, _ = archive_model.records(self.archive.read_bytes())[1]
        self.assertEqual((appended.entry, appended.offset, appended.size), (1, offset, size))
        self.assertTrue(appended.name.endswith("00001.raw"))

    def test_an_event_callback_that_returns_true_at_the_commit_stops_the_call(self):
        def stop_before_commit(event):
            return event.kind == arcpatch.EventKind.BEFORE_COMMIT

        with self.assertRaises(arcpatch.Stopped) as caught:
            arcpatch.patch(self.archive, self.edits, events=stop_before_commit)
        self.assertUntouched()
        self.assertEqual((caught.exception.status, caught.exception.stop),
                         (arcpatch.STOPPED + 1, 1))
        self.assertEqual(caught.exception.kind, arcpatch.FailureKind.STOPPED)

    def test_a_true_return_where_the_kind_cannot_stop_the_call_is_not_looked_at(self):
        stopping = {arcpatch.EventKind.ARCHIVE_OPENED, arcpatch.EventKind.BEFORE_COMMIT,
                    arcpatch.EventKind.FILE_EXISTS, arcpatch.EventKind.PATCH_WRITTEN,
                    arcpatch.EventKind.MANIFEST_WRITTEN, arcpatch.EventKind.UNDO_PLANNED,
                    arcpatch.EventKind.COMPACTION_PLANNED}
        told = []

        def true_but_where_it_stops(event):
            told.append(event.kind)
            return 0 if event.kind in stopping else 17

        result = arcpatch.patch(self.archive, self.edits, events=true_but_where_it_stops)
        self.assertIn(arcpatch.EventKind.APPENDED, told)
        self.assertEqual([r.entry for r in result.replacements], sorted(self.edits_made))
        self.assertArchiveIs(archive_model.patched(self.original, self.edits_made))

    def test_a_true_return_at_a_written_manifest_or_a_planned_compaction_stops_the_call(self):
        arcpatch.patch(self.archive, self.edits)
        patched = self.archive.read_bytes()
        manifest = self.folder / "game.apm"
        calls = {
            "make manifest": (arcpatch.EventKind.MANIFEST_WRITTEN,
                              lambda events: arcpatch.make_manifest(manifest, self.archive,
                                                                    events=events)),
            "compact": (arcpatch.EventKind.COMPACTION_PLANNED,
                        lambda events: arcpatch.compact(self.archive, events=events)),
        }
        for name, (kind, call) in calls.items():
            with self.subTest(name):
                files = sorted(self.folder.rglob("*"))
                with self.assertRaises(arcpatch.Stopped) as caught:
                    call(lambda event, kind=kind: event.kind == kind)
                self.assertEqual(caught.exception.stop, 1)
                self.assertEqual(self.archive.read_bytes(), patched)
                self.assertEqual(sorted(self.folder.rglob("*")), files)

    def test_cancel_stops_the_call_with_its_number(self):
        with self.assertRaises(arcpatch.Stopped) as caught:
            arcpatch.patch(self.archive, self.edits, cancel=lambda: 5)
        self.assertUntouched()
        self.assertEqual((caught.exception.status, caught.exception.stop),
                         (arcpatch.STOPPED + 5, 5))
        self.assertTrue(str(caught.exception).startswith("arcpatch: "))

    def test_a_cancel_stops_every_mode_that_would_change_something_with_nothing_changed(self):
        patch_file = self.folder / "fix.arcpatch"
        arcpatch.make_patch(patch_file, self.archive, self.edits)
        extracted = self.folder / "extracted"
        extracted.mkdir()
        calls = {
            "patch": lambda cancel: arcpatch.patch(self.archive, self.edits, cancel=cancel),
            "extract": lambda cancel: arcpatch.extract(self.archive, extracted, cancel=cancel),
            "make patch": lambda cancel: arcpatch.make_patch(self.folder / "new.arcpatch",
                                                             self.archive, self.edits,
                                                             cancel=cancel),
            "apply": lambda cancel: arcpatch.apply(patch_file, self.archive, cancel=cancel),
        }
        for name, call in calls.items():
            with self.subTest(name):
                files = sorted(self.folder.rglob("*"))
                with self.assertRaises(arcpatch.Stopped) as caught:
                    call(lambda: 3)
                self.assertEqual((caught.exception.status, caught.exception.stop),
                                 (arcpatch.STOPPED + 3, 3))
                self.assertUntouched()
                self.assertEqual(sorted(self.folder.rglob("*")), files)

    def test_an_exception_inside_a_callback_stops_the_call_and_is_raised(self):
        class Broken(Exception):
            pass

        def broken(_):
            raise Broken("from the callback")

        callbacks = {"progress": broken, "events": broken, "cancel": lambda: broken(None)}
        for name, callback in callbacks.items():
            with self.subTest(name):
                with self.assertRaises(Broken) as caught:
                    arcpatch.patch(self.archive, self.edits, **{name: callback})
                self.assertUntouched()
                self.assertTrue(any(note.startswith("arcpatch: ")
                                    for note in caught.exception.__notes__))

    def test_a_keyboard_interrupt_raised_by_a_callback_leaves_the_archive(self):
        def interrupt(progress):
            if progress.phase == arcpatch.Phase.PLACING:
                raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            arcpatch.patch(self.archive, self.edits, progress=interrupt)
        self.assertUntouched()

    def test_ctrl_c_during_a_call_stops_it_and_raises_keyboard_interrupt(self):
        # Many files, so that the run is still reading them when the signal comes (some tens of
        # milliseconds on a busy machine), while the library, not Python, runs on the main
        # thread.
        for index in range(2, 5002):
            self.replace(index, b"a replacement of some length" * 8)
        entries = [(b"entry %d" % index, index) for index in range(5002)]
        self.original = self.make_archive(entries)
        asked = threading.Event()

        def ctrl_c():
            asked.wait()
            os.kill(os.getpid(), signal.SIGINT)

        sender = threading.Thread(target=ctrl_c)
        sender.start()
        self.addCleanup(sender.join)
        handler = signal.getsignal(signal.SIGINT)
        with self.assertRaises(KeyboardInterrupt) as caught:
            arcpatch.patch(self.archive, self.edits, details=False,
                           cancel=lambda: asked.set())
        self.assertUntouched()
        self.assertIs(signal.getsignal(signal.SIGINT), handler)
        self.assertEqual(caught.exception.__notes__,
                         [f"arcpatch: {self.archive}: interrupted; nothing was changed"])
        # The next call runs as if nothing had happened.
        arcpatch.patch(self.archive, self.edits)
        self.assertNotEqual(self.archive.read_bytes(), self.original)

    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "needs /proc to see the open files")
    def test_ctrl_c_stops_a_call_that_calls_no_python_back_while_it_reads(self):
        # No callback of the caller's and no details: Python's handler runs only where the
        # library calls into Python, at the commit at the latest. A thread watches which
        # replacement the library has open, sends the signal while it reads the first ones and
        # looks on: the library must not read on to the last.
        count = 6000
        for index in range(count):
            self.replace(index, b"a replacement of some length" * 8)
        self.original = self.make_archive([(b"entry %d" % index, index) for index in range(count)])
        self.stopped_while_reading(count)
        # A program's own wakeup fd (asyncio's) is left in place, and the call still stops.
        program_end, signal_end = socket.socketpair()
        self.addCleanup(program_end.close)
        self.addCleanup(signal_end.close)
        signal_end.setblocking(False)
        signal.set_wakeup_fd(signal_end.fileno())
        self.addCleanup(signal.set_wakeup_fd, -1)
        self.stopped_while_reading(count)
        self.assertEqual(signal.set_wakeup_fd(-1), signal_end.fileno())

    def stopped_while_reading(self, count):
        seen = []
        watcher = threading.Thread(target=self.ctrl_c_while_reading, args=(count // 6, seen))
        watcher.start()
        try:
            with self.assertRaises(KeyboardInterrupt) as caught:
                arcpatch.patch(self.archive, self.edits, details=False)
        finally:
            seen.append(None)  # the call has returned
            watcher.join()
        self.assertEqual(caught.exception.__notes__,
                         [f"arcpatch: {self.archive}: interrupted; nothing was changed"])
        self.assertUntouched()
        read_after = [index for index in seen[1:] if index is not None]
        self.assertLess(max(read_after, default=0), count * 3 // 4, "read on after the Ctrl-C")

    def ctrl_c_while_reading(self, before, seen):
        """Sends SIGINT once the library has replacement `before` or an earlier one open, then
        notes each replacement it finds open until the call returns (a None in `seen`)."""
        while not seen:
            opened = self.replacements_open()
            if opened and min(opened) < before:
                seen.append(min(opened))
                os.kill(os.getpid(), signal.SIGINT)
                break
        while seen[-1] is not None:
            seen.extend(self.replacements_open())

    def replacements_open(self):
        found = []
        for fd in os.listdir("/proc/self/fd"):
            try:
                target = os.readlink(f"/proc/self/fd/{fd}")
            except OSError:
                continue
            if target.startswith(str(self.edits)) and target.endswith(".raw"):
                found.append(int(os.path.basename(target)[:-4]))
        return found

    def test_ctrl_c_after_the_point_of_no_return_lets_the_call_complete(self):
        def ctrl_c(event):
            if event.kind == arcpatch.EventKind.REWRITING:
                signal.raise_signal(signal.SIGINT)

        with self.assertRaises(KeyboardInterrupt) as caught:
            arcpatch.patch(self.archive, self.edits, events=ctrl_c)
        self.assertArchiveIs(archive_model.patched(self.original, self.edits_made))
        self.assertIn("arcpatch: the call had done its work", caught.exception.__notes__)

    def test_ctrl_c_while_the_call_takes_or_gives_back_the_signals_still_only_asks(self):
        # The SIGINT comes as the watch of the wakeup fd has started, or as it ends: the
        # handler that was in place must not be the one that runs then.
        start, stop = _call._SigintWatch.start, _call._SigintWatch.stop

        def start_then_ctrl_c(watch):
            started = start(watch)
            signal.raise_signal(signal.SIGINT)
            return started

        def ctrl_c_then_stop(watch):
            signal.raise_signal(signal.SIGINT)
            stop(watch)

        self.addCleanup(setattr, _call._SigintWatch, "start", start)
        self.addCleanup(setattr, _call._SigintWatch, "stop", stop)
        cases = [("start", start_then_ctrl_c, "interrupted; nothing was changed"),
                 ("stop", ctrl_c_then_stop, "the call had done its work")]
        handler = signal.getsignal(signal.SIGINT)
        for name, patched, ended in cases:
            with self.subTest(name):
                self.archive.write_bytes(self.original)
                setattr(_call._SigintWatch, name, patched)
                with self.assertRaises(KeyboardInterrupt) as caught:
                    arcpatch.patch(self.archive, self.edits, journal=False)
                setattr(_call._SigintWatch, name, {"start": start, "stop": stop}[name])
                self.assertTrue(caught.exception.__notes__[0].endswith(ended),
                                caught.exception.__notes__)
                self.assertEqual(signal.set_wakeup_fd(-1), -1)
                self.assertIs(signal.getsignal(signal.SIGINT), handler)
                expected = (self.original if name == "start"
                            else archive_model.patched(self.original, self.edits_made))
                self.assertArchiveIs(expected)

    def test_a_call_on_another_thread_leaves_the_signal_handler_alone(self):
        handler = signal.getsignal(signal.SIGINT)
        seen = []

        def on_thread():
            seen.append(signal.getsignal(signal.SIGINT))
            seen.append(arcpatch.patch(self.archive, self.edits,
                                       progress=lambda _: seen.append(
                                           signal.getsignal(signal.SIGINT))))

        thread = threading.Thread(target=on_thread)
        thread.start()
        thread.join()
        self.assertIsInstance(seen.pop(), arcpatch.PatchResult)
        self.assertEqual(set(seen), {handler})
        self.assertArchiveIs(archive_model.patched(self.original, self.edits_made))

    def test_a_callback_may_call_again_and_meets_the_archives_lock(self):
        inner = []

        def patch_again(event):
            if event.kind == arcpatch.EventKind.RUN_STARTED:
                try:
                    arcpatch.patch(self.archive, self.edits)
                except arcpatch.Refused as refusal:
                    inner.append(refusal)

        handler = signal.getsignal(signal.SIGINT)
        arcpatch.patch(self.archive, self.edits, events=patch_again)
        self.assertArchiveIs(archive_model.patched(self.original, self.edits_made))
        self.assertEqual(len(inner), 1)
        self.assertIn("in use by another run of arcpatch", inner[0].message)
        self.assertIs(signal.getsignal(signal.SIGINT), handler)

    def test_calls_on_two_archives_run_at_once_on_two_threads(self):
        second = self.folder / "second.arc"
        shutil.copyfile(self.archive, second)
        both_inside = threading.Barrier(2, timeout=10)
        results = {}

        def patch(archive):
            def meet_the_other(event):
                if event.kind == arcpatch.EventKind.RUN_STARTED:
                    both_inside.wait()

            results[archive] = arcpatch.patch(archive, self.edits, events=meet_the_other)

        threads = [threading.Thread(target=patch, args=(path,)) for path in (self.archive, second)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        expected = archive_model.patched(self.original, self.edits_made)
        self.assertEqual(self.archive.read_bytes(), expected)
        self.assertEqual(second.read_bytes(), expected)
        self.assertEqual(results[self.archive].replacements, results[second].replacements)

    def test_a_call_on_a_daemon_thread_at_the_interpreters_exit_is_stopped_cleanly(self):
        # The program ends while a daemon thread's call still calls back into Python, which
        # the interpreter's exit would end inside the library: the process must exit as the
        # program says, with the archive as it was or as the call completed it.
        count = 3000
        for index in range(count):
            self.replace(index, b"a replacement of some length" * 8)
        self.original = self.make_archive([(b"entry %d" % index, index) for index in range(count)])
        program = f"""
import threading
import arcpatch
started = threading.Event()
def patch():
    arcpatch.patch({str(self.archive)!r}, {str(self.edits)!r}, progress=lambda _: started.set())
threading.Thread(target=patch, daemon=True).start()
started.wait()
"""
        ended = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=60)
        self.assertEqual(ended.returncode, 0, ended.stderr.decode(errors="replace")[-500:])
        self.assertNotIn(b"Fatal Python error", ended.stderr)
        replacements = {index: b"a replacement of some length" * 8 for index in range(count)}
        self.assertIn(self.archive.read_bytes(),
                      (self.original, archive_model.patched(self.original, replacements)))

    def test_a_daemon_threads_call_whose_callback_never_returns_does_not_hang_the_exit(self):
        self.make_archive()
        program = f"""
import threading
import arcpatch
from arcpatch import _call
_call._EXIT_WAIT_SECONDS = 0.5
inside, never = threading.Event(), threading.Event()
def wait_for_ever(_):
    inside.set()
    never.wait()
def patch():
    arcpatch.patch({str(self.archive)!r}, {str(self.edits)!r}, progress=wait_for_ever)
threading.Thread(target=patch, daemon=True).start()
inside.wait()
"""
        ended = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=30)
        self.assertEqual(ended.returncode, 0, ended.stderr.decode(errors="replace")[-500:])
        self.assertArchiveIs(self.original)

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork()")
    def test_a_child_forked_while_another_thread_is_in_a_call_exits(self):
        # The child has none of the parent's other threads, so it waits for none of their calls.
        count = 3000
        for index in range(count):
            self.replace(index, b"a replacement of some length" * 8)
        self.make_archive([(b"entry %d" % index, index) for index in range(count)])
        program = f"""
import os, sys, threading, time
import arcpatch
inside, forked = threading.Event(), threading.Event()
def in_call(_):
    inside.set()
    forked.wait()
def patch():
    arcpatch.patch({str(self.archive)!r}, {str(self.edits)!r}, dry_run=True, progress=in_call)
thread = threading.Thread(target=patch)
thread.start()
inside.wait()
child = os.fork()
if child == 0:
    sys.exit(0)
forked.set()
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    if os.waitpid(child, os.WNOHANG)[0]:
        break
    time.sleep(0.05)
else:
    os.kill(child, 9)
    sys.exit("the child did not exit")
thread.join()
"""
        ended = subprocess.run([sys.executable, "-W", "ignore", "-c", program],
                               capture_output=True, timeout=60)
        self.assertEqual(ended.returncode, 0, ended.stderr.decode(errors="replace")[-500:])


if __name__ == "__main__":
    unittest.main()
