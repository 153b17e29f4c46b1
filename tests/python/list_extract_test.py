"""arcpatch.list_entries and arcpatch.extract."""

import json
import struct
import unittest

import archive_model
import arcpatch
from fixture import FOUR_ENTRIES, ArchiveTestCase


def unreferenced(archive):
    """The bytes of the data area that no record points to, as the model sees them."""
    records = archive_model.records(archive)
    start = 4 + 16 * len(records)
    covered = bytearray(max(len(archive) - start, 0))
    for size, offset, _ in records:
        for position in range(max(offset, start), min(offset + size, len(archive))):
            covered[position - start] = 1
    return covered.count(0)


class ListEntries(ArchiveTestCase):
    def test_gives_every_record_of_the_table(self):
        original = self.make_archive()
        self.edit_two()
        arcpatch.patch(self.archive, self.edits)
        archive = self.archive.read_bytes()
        listing = arcpatch.list_entries(self.archive)
        self.assertIsInstance(listing, arcpatch.ArchiveListing)
        self.assertEqual(listing.length, len(archive))
        self.assertEqual(listing.unreferenced, unreferenced(archive))
        self.assertGreater(listing.unreferenced, 0)
        expected = [arcpatch.Entry(index, offset, size, opaque, arcpatch.RecordProblem.SOUND,
                                   "")
                    for index, (size, offset, opaque) in enumerate(archive_model.records(archive))]
        self.assertEqual(listing.entries, expected)
        self.assertNotEqual(archive, original)

    def test_names_what_is_wrong_with_a_record(self):
        archive = bytearray(self.make_archive())
        table = 4 + 4 * len(FOUR_ENTRIES)
        struct.pack_into("<i", archive, table + 12 * 1, -5)
        struct.pack_into("<i", archive, table + 12 * 2 + 4, len(archive) - 2)
        struct.pack_into("<i", archive, table + 12 * 3 + 4, 8)
        self.archive.write_bytes(archive)
        listing = arcpatch.list_entries(self.archive)
        problems = [entry.problem for entry in listing.entries]
        self.assertEqual(problems, [arcpatch.RecordProblem.SOUND,
                                    arcpatch.RecordProblem.NEGATIVE_SIZE,
                                    arcpatch.RecordProblem.PAST_END,
                                    arcpatch.RecordProblem.BEFORE_DATA_AREA])
        self.assertEqual(listing.entries[0].problem_name, "")
        self.assertTrue(all(entry.problem_name for entry in listing.entries[1:]))
        self.assertEqual(self.archive.read_bytes(), archive)

    def test_the_document_is_the_listing(self):
        self.make_archive()
        listing = arcpatch.list_entries(self.archive, document=True)
        document = json.loads(listing.document)
        self.assertEqual(document["mode"], "list")

    def test_a_file_that_is_no_archive_is_refused(self):
        self.archive.write_bytes(b"\xff\xff\xff\xff")
        with self.assertRaises(arcpatch.Refused) as caught:
            arcpatch.list_entries(self.archive)
        self.assertEqual(caught.exception.status, arcpatch.REFUSED)
        self.assertTrue(caught.exception.file.endswith("game.arc"))


class Extract(ArchiveTestCase):
    def written(self):
        return {path.name: path.read_bytes() for path in self.edits.iterdir()}

    def test_writes_every_entry_as_its_replacement_file(self):
        original = self.make_archive()
        result = arcpatch.extract(self.archive, self.edits)
        expected = {f"{index:05d}.raw": data for index, (data, _) in enumerate(FOUR_ENTRIES)}
        self.assertEqual(self.written(), expected)
        self.assertArchiveIs(original)
        self.assertEqual((result.count, result.bytes),
                         (4, sum(len(data) for data, _ in FOUR_ENTRIES)))
        records = archive_model.records(original)
        self.assertEqual([(f.entry, f.offset, f.size) for f in result.files],
                         [(index, offset, size) for index, (size, offset, _) in enumerate(records)])
        self.assertTrue(result.files[2].name.endswith("00002.raw"))

    def test_writes_the_entries_given(self):
        self.make_archive()
        result = arcpatch.extract(self.archive, self.edits, entries=[3, 1])
        self.assertEqual(sorted(self.written()), ["00001.raw", "00003.raw"])
        self.assertEqual(sorted(f.entry for f in result.files), [1, 3])

    def test_a_dry_run_writes_nothing(self):
        self.make_archive()
        result = arcpatch.extract(self.archive, self.edits, dry_run=True)
        self.assertEqual(self.written(), {})
        self.assertEqual(result.count, 4)

    def test_a_file_that_exists_is_refused_and_with_force_replaced(self):
        self.make_archive()
        self.replace(2, b"mine")
        with self.assertRaises(arcpatch.Refused) as caught:
            arcpatch.extract(self.archive, self.edits)
        self.assertEqual(self.written(), {"00002.raw": b"mine"})
        self.assertIn(2, caught.exception.entries)
        arcpatch.extract(self.archive, self.edits, force=True)
        self.assertEqual(self.written()["00002.raw"], FOUR_ENTRIES[2][0])

    def test_entries_the_library_would_take_for_others_are_refused_before_it(self):
        self.make_archive()
        with self.assertRaises(OverflowError):
            arcpatch.extract(self.archive, self.edits, entries=[2**32 + 1])
        with self.assertRaises(ValueError):
            arcpatch.extract(self.archive, self.edits, entries=[])
        self.assertEqual(self.written(), {})

    def test_an_entry_past_the_count_is_a_bad_request(self):
        self.make_archive()
        with self.assertRaises(arcpatch.BadRequest) as caught:
            arcpatch.extract(self.archive, self.edits, entries=[1, 9])
        self.assertEqual(caught.exception.status, arcpatch.USAGE)
        self.assertEqual(caught.exception.kind, arcpatch.FailureKind.BAD_REQUEST)
        self.assertEqual(self.written(), {})


if __name__ == "__main__":
    unittest.main()
