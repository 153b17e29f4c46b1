"""arcpatch.patch and arcpatch.undo, as the module's docstrings describe them."""

import json
import os
import subprocess
import sys
import unittest

import archive_model
import arcpatch
from fixture import FOUR_ENTRIES, MOVIE, ArchiveTestCase


class PatchRun(ArchiveTestCase):
    def test_puts_every_replacement_in_where_the_format_says(self):
        original = self.make_archive()
        edits = self.edit_two()
        result = arcpatch.patch(self.archive, self.edits)
        expected = archive_model.patched(original, edits)
        self.assertArchiveIs(expected)
        self.assertIsInstance(result, arcpatch.PatchResult)
        self.assertEqual(result.found, 2)
        self.assertIsNone(result.recovery)
        self.assertIsNone(result.document)
        appended, in_place = result.replacements
        size, offset, _ = archive_model.records(expected)[1]
        self.assertEqual((appended.entry, appended.placement, appended.offset, appended.size),
                         (1, arcpatch.Placement.APPENDED, offset, size))
        self.assertEqual(appended.fill_before, offset - len(original))
        self.assertEqual(offset + size + appended.fill_after, len(expected))
        self.assertTrue(appended.name.endswith("00001.raw"))
        size, offset, _ = archive_model.records(expected)[3]
        self.assertEqual((in_place.entry, in_place.placement, in_place.offset, in_place.size,
                          in_place.old_size), (3, arcpatch.Placement.IN_PLACE, offset, size,
                                               len(MOVIE)))

    def test_a_dry_run_plans_the_same_and_writes_nothing(self):
        original = self.make_archive()
        self.edit_two()
        planned = arcpatch.patch(self.archive, self.edits, dry_run=True)
        self.assertArchiveIs(original)
        self.assertTrue(planned.dry_run)
        done = arcpatch.patch(self.archive, self.edits)
        self.assertEqual(planned.replacements, done.replacements)

    def test_skip_unchanged_leaves_alone_what_holds_its_data_already(self):
        original = self.make_archive()
        self.replace(0, FOUR_ENTRIES[0][0])
        self.replace(2, b"a new third text")
        before = os.stat(self.archive).st_mtime_ns
        result = arcpatch.patch(self.archive, self.edits, skip_unchanged=True)
        self.assertArchiveIs(archive_model.patched(original, {2: b"a new third text"}))
        placements = [(r.entry, r.placement) for r in result.replacements]
        self.assertEqual(placements, [(0, arcpatch.Placement.UNCHANGED),
                                      (2, arcpatch.Placement.APPENDED)])
        self.replace(2, archive_model.entry_data(self.archive.read_bytes(), 2))
        after_first = os.stat(self.archive).st_mtime_ns
        self.assertNotEqual(before, after_first)
        arcpatch.patch(self.archive, self.edits, skip_unchanged=True)
        self.assertEqual(os.stat(self.archive).st_mtime_ns, after_first)

    def test_the_working_directory_is_the_default_folder(self):
        original = self.make_archive()
        edits = self.edit_two()
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.edits)
        arcpatch.patch(self.archive)
        self.assertArchiveIs(archive_model.patched(original, edits))

    def test_the_document_is_the_command_lines(self):
        self.make_archive()
        self.edit_two()
        result = arcpatch.patch(str(self.archive), str(self.edits), document=True)
        document = json.loads(result.document)
        self.assertEqual((document["mode"], document["status"], document["ok"]),
                         ("patch", 0, True))
        self.assertEqual([r["index"] for r in document["replacements"]], [1, 3])

    def test_details_off_still_patches_and_tells_the_events(self):
        original = self.make_archive()
        edits = self.edit_two()
        seen = []
        result = arcpatch.patch(self.archive, self.edits, details=False, events=seen.append)
        self.assertArchiveIs(archive_model.patched(original, edits))
        self.assertEqual((result.found, result.replacements), (None, []))
        self.assertIn(arcpatch.EventKind.APPENDED, [event.kind for event in seen])

    def test_a_run_cut_off_is_taken_back_by_the_next_call_which_says_so(self):
        original = self.make_archive()
        edits = self.edit_two()
        cut_off = subprocess.run([sys.executable, "-c", CUT_OFF_AT_THE_REWRITE, self.archive,
                                  self.edits])
        self.assertEqual(cut_off.returncode, 1)
        self.assertNotEqual(self.archive.read_bytes(), original)
        result = arcpatch.patch(self.archive, self.edits)
        self.assertEqual(result.recovery, arcpatch.Recovery.UNDID_RUN)
        self.assertArchiveIs(archive_model.patched(original, edits))


# Ends the process where a power cut could: the movie about to go over its old data, which the
# journal holds.
CUT_OFF_AT_THE_REWRITE = """
import os, sys, arcpatch
def cut_off(event):
    if event.kind == arcpatch.EventKind.REWRITING:
        os._exit(1)
arcpatch.patch(sys.argv[1], sys.argv[2], events=cut_off)
"""


class Undo(ArchiveTestCase):
    def test_takes_the_last_run_back(self):
        original = self.make_archive()
        self.edit_two()
        arcpatch.patch(self.archive, self.edits)
        patched = self.archive.read_bytes()
        planned = arcpatch.undo(self.archive, dry_run=True)
        self.assertArchiveIs(patched)
        result = arcpatch.undo(self.archive)
        self.assertArchiveIs(original)
        self.assertEqual((result.length_before, result.length_after),
                         (len(patched), len(original)))
        self.assertEqual((planned.length_before, planned.length_after, planned.places,
                          planned.bytes),
                         (result.length_before, result.length_after, result.places,
                          result.bytes))
        self.assertGreater(result.places, 0)

    def test_a_run_without_its_journal_cannot_be_undone(self):
        self.make_archive()
        self.edit_two()
        arcpatch.patch(self.archive, self.edits, journal=False)
        patched = self.archive.read_bytes()
        with self.assertRaises(arcpatch.Error) as caught:
            arcpatch.undo(self.archive)
        self.assertIn(caught.exception.status, (arcpatch.REFUSED, arcpatch.USAGE))
        self.assertArchiveIs(patched)


class Refusals(ArchiveTestCase):
    """Each refusal raises with the command line's status, kind, file, message and entries,
    and leaves the archive's bytes as they were."""

    def test_refusals(self):
        cases = [
            # name, archive bytes, replacements, file, message, entries
            ("table past the end", b"\x03\0\0\0" + bytes(16), {}, "game.arc",
             "too short for its entry table: 3 entries need 52 bytes, the file has 20", ()),
            ("movie too long", None, {3: b"ENIC" + bytes(61)}, "00003.raw",
             "movie data of 65 bytes is longer than the 64 bytes of entry 3", (3,)),
        ]
        for name, archive, replacements, file, message, entries in cases:
            with self.subTest(name):
                if archive is None:
                    archive = self.make_archive()
                else:
                    self.archive.write_bytes(archive)
                for path in self.edits.iterdir():
                    path.unlink()
                for index, data in replacements.items():
                    self.replace(index, data)
                with self.assertRaises(arcpatch.Refused) as caught:
                    arcpatch.patch(self.archive, self.edits, document=True)
                error = caught.exception
                self.assertArchiveIs(archive)
                self.assertEqual((error.status, error.kind),
                                 (arcpatch.REFUSED, arcpatch.FailureKind.REFUSED))
                self.assertTrue(error.file.endswith(file), error.file)
                self.assertEqual(error.message, message)
                self.assertEqual(error.entries, entries)
                self.assertEqual(str(error), f"arcpatch: {error.file}: {message}")
                self.assertIsInstance(error.result, arcpatch.PatchResult)
                document = json.loads(error.document)
                self.assertEqual((document["status"], document["error"]["message"],
                                  document["error"]["entries"]), (1, message, list(entries)))

    def test_a_missing_archive_is_refused(self):
        with self.assertRaises(arcpatch.Error) as caught:
            arcpatch.patch(self.folder / "absent.arc", self.edits)
        self.assertTrue(caught.exception.file.endswith("absent.arc"))
        self.assertFalse((self.folder / "absent.arc").exists())

    def test_a_zero_byte_in_a_path_is_refused_before_the_library(self):
        with self.assertRaises(ValueError):
            arcpatch.patch("game\0.arc")


if __name__ == "__main__":
    unittest.main()
