"""Progress, events and cancel; exceptions raised inside callbacks, and Ctrl-C."""

import os
import shutil
import signal
import threading
import unittest

import archive_model
import arcpatch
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
        for kind in (arcpatch.EventKind.ARCHIVE_OPENED, arcpatch.EventKind.RUN_STARTED,
                     arcpatch.EventKind.APPENDED, arcpatch.EventKind.MOVIE_ENTRY,
                     arcpatch.EventKind.BEFORE_COMMIT):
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

    def test_cancel_stops_the_call_with_its_number(self):
        with self.assertRaises(arcpatch.Stopped) as caught:
            arcpatch.patch(self.archive, self.edits, cancel=lambda: 5)
        self.assertUntouched()
        self.assertEqual((caught.exception.status, caught.exception.stop),
                         (arcpatch.STOPPED + 5, 5))
        self.assertTrue(str(caught.exception).startswith("arcpatch: "))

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

    def test_ctrl_c_after_the_point_of_no_return_lets_the_call_complete(self):
        def ctrl_c(event):
            if event.kind == arcpatch.EventKind.REWRITING:
                signal.raise_signal(signal.SIGINT)

        with self.assertRaises(KeyboardInterrupt) as caught:
            arcpatch.patch(self.archive, self.edits, events=ctrl_c)
        self.assertArchiveIs(archive_model.patched(self.original, self.edits_made))
        self.assertIn("arcpatch: the call had done its work", caught.exception.__notes__)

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


if __name__ == "__main__":
    unittest.main()
