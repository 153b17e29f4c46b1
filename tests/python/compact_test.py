"""arcpatch.compact, as the module's docstrings describe it."""

import unittest

import archive_model
import arcpatch
from fixture import FOUR_ENTRIES, LONGER_TEXT, ArchiveTestCase


class Compaction(ArchiveTestCase):
    def patched_twice(self):
        """Entry 1 appended twice: its old data and its first new data stay, unreferenced."""
        self.make_archive()
        self.replace(1, LONGER_TEXT)
        arcpatch.patch(self.archive, self.edits)
        self.replace(1, LONGER_TEXT + b" Twice.")
        arcpatch.patch(self.archive, self.edits)
        return self.archive.read_bytes()

    def test_gives_back_what_no_entry_points_to_and_keeps_every_entry(self):
        before = self.patched_twice()
        planned = arcpatch.compact(self.archive, dry_run=True)
        self.assertArchiveIs(before)
        result = arcpatch.compact(self.archive)
        after = self.archive.read_bytes()
        self.assertIsInstance(result, arcpatch.CompactResult)
        self.assertEqual(planned.moved, result.moved)
        self.assertEqual((result.length_before, result.length_after),
                         (len(before), len(after)))
        self.assertEqual(result.bytes_given_back, len(before) - len(after))
        for index in range(len(FOUR_ENTRIES)):
            self.assertEqual(archive_model.entry_data(after, index),
                             archive_model.entry_data(before, index))
        # Entry 2 (the old copy of entry 1 gone) and the movie move down to the first text's
        # end; entry 1, appended on a multiple of 512, stays on one: where it lies, past the
        # movie's end, and the archive ends with it.
        (first, second, third, movie) = archive_model.records(after)
        self.assertEqual([entry.entry for entry in result.moved], [2, 3])
        self.assertEqual(third[1], first[1] + first[0])
        self.assertEqual(movie[1], third[1] + third[0])
        self.assertEqual(second[1] % 512, 0)
        self.assertLess(second[1] - (movie[1] + movie[0]), 512)
        self.assertEqual(len(after), second[1] + second[0])
        self.assertEqual(result.moved[0].old_offset, archive_model.records(before)[2][1])
        self.assertEqual(result.moved[0].offset, third[1])

    def test_output_writes_the_compacted_copy_and_leaves_the_archive(self):
        before = self.patched_twice()
        copy = self.folder / "copy.arc"
        result = arcpatch.compact(self.archive, copy)
        self.assertArchiveIs(before)
        self.assertEqual(len(copy.read_bytes()), result.length_after)
        arcpatch.compact(self.archive)
        self.assertArchiveIs(copy.read_bytes())

    def test_a_compaction_cannot_be_undone(self):
        self.patched_twice()
        arcpatch.compact(self.archive)
        after = self.archive.read_bytes()
        with self.assertRaises(arcpatch.Refused) as refused:
            arcpatch.undo(self.archive)
        self.assertIn("it was a compaction", refused.exception.message)
        self.assertArchiveIs(after)


if __name__ == "__main__":
    unittest.main()
