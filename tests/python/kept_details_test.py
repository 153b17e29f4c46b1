"""The results' lists read from the events the library kept, on first use: the same as a
callback that collects the events itself would make them, and lists to the caller."""

import dataclasses
import json
import os
import sys
import threading
import unittest

import archive_model
import arcpatch
from arcpatch import _types
from fixture import FOUR_ENTRIES, MOVIE, ArchiveTestCase

# Entries enough that a result's list is more than a few events.
MANY = [(bytes([index]) * (10 + index), 0xA000 + index) for index in range(200)] + [
    (MOVIE, 0xB000)]
MOVIE_INDEX = len(MANY) - 1


def replacements_told(events):
    """A patch run's replacements as docs/library.md describes them, from the events a callback
    was told: APPENDED and MOVIE_ENTRY each give one, UNCHANGED one named by its COMPARING."""
    compared = {}
    made = []
    for event in events:
        if event.kind == arcpatch.EventKind.COMPARING:
            compared[event.entry] = (event.name, event.size)
        elif event.kind == arcpatch.EventKind.UNCHANGED:
            name, size = compared[event.entry]
            made.append(arcpatch.Replacement(event.entry, name, arcpatch.Placement.UNCHANGED,
                                             None, size))
        elif event.kind == arcpatch.EventKind.APPENDED:
            made.append(arcpatch.Replacement(event.entry, event.name, arcpatch.Placement.APPENDED,
                                             event.offset, event.size, None, event.fill_before,
                                             event.fill_after))
        elif event.kind == arcpatch.EventKind.MOVIE_ENTRY:
            made.append(arcpatch.Replacement(event.entry, event.name, arcpatch.Placement.IN_PLACE,
                                             event.offset, event.size, event.old_size))
    return made


class KeptDetails(ArchiveTestCase):
    def edit_many(self):
        """Every other entry replaced, some with their own data (unchanged with skip_unchanged),
        and the movie."""
        for index in range(0, MOVIE_INDEX, 2):
            data, _ = MANY[index]
            self.replace(index, data if index % 8 == 0 else data + b"edited")
        self.replace(MOVIE_INDEX, b"ENIC" + bytes(range(1, 61)))

    def test_the_replacements_read_on_first_use_are_those_a_callback_collects(self):
        original = self.make_archive(MANY)
        self.edit_many()
        seen = []
        told = arcpatch.patch(self.archive, self.edits, skip_unchanged=True, events=seen.append)
        expected = replacements_told(seen)
        self.assertEqual(len(expected), MOVIE_INDEX // 2 + 1)
        self.assertEqual(told.replacements, expected)
        self.archive.write_bytes(original)
        plain = arcpatch.patch(self.archive, self.edits, skip_unchanged=True)
        self.assertEqual(plain.replacements, expected)
        placements = {r.placement for r in plain.replacements}
        self.assertEqual(placements, set(arcpatch.Placement))

    def test_a_list_is_read_only_when_first_used_and_then_is_a_plain_list(self):
        self.make_archive(MANY)
        self.edit_many()
        result = arcpatch.patch(self.archive, self.edits)
        self.assertTrue(_types.is_pending(result, "replacements"))
        self.assertEqual(result.found, MOVIE_INDEX // 2 + 1)  # a single field: told at once
        replacements = result.replacements
        self.assertFalse(_types.is_pending(result, "replacements"))
        self.assertIs(type(replacements), list)
        self.assertIs(result.replacements, replacements)
        self.assertEqual(len(replacements), result.found)
        as_dict = dataclasses.asdict(result)
        self.assertEqual(len(as_dict["replacements"]), result.found)
        json.dumps(as_dict, default=str)
        self.assertIn("Replacement(entry=0", repr(result))

    def test_a_list_set_before_it_is_read_stays_and_the_others_are_still_read(self):
        original = archive_model.archive_bytes(FOUR_ENTRIES)
        self.make_archive()
        self.replace(1, b"an edit")
        patch = self.folder / "edit.arcpatch"
        arcpatch.make_patch(patch, self.archive, self.edits)
        applied = arcpatch.apply(patch, self.archive)
        self.assertTrue(_types.is_pending(applied, "verdicts"))
        applied.replacements = ["mine"]
        self.assertEqual(applied.replacements, ["mine"])
        self.assertEqual([(v.entry, v.verdict) for v in applied.verdicts],
                         [(1, arcpatch.Verdict.APPLY)])
        self.assertEqual(applied.replacements, ["mine"])
        self.assertNotEqual(self.archive.read_bytes(), original)

    def test_a_refused_call_gives_its_lists_through_the_exception(self):
        self.make_archive()
        self.replace(1, b"an edit")
        patch = self.folder / "edit.arcpatch"
        arcpatch.make_patch(patch, self.archive, self.edits)
        other = archive_model.archive_bytes([FOUR_ENTRIES[0], (b"other data", 1),
                                             *FOUR_ENTRIES[2:]])
        self.archive.write_bytes(other)
        with self.assertRaises(arcpatch.Refused) as caught:
            arcpatch.apply(patch, self.archive)
        verdicts = caught.exception.result.verdicts
        self.assertEqual([(v.entry, v.verdict) for v in verdicts],
                         [(1, arcpatch.Verdict.DOES_NOT_MATCH)])
        self.assertArchiveIs(other)

    def test_details_false_keeps_nothing(self):
        self.make_archive(MANY)
        self.edit_many()
        result = arcpatch.patch(self.archive, self.edits, details=False)
        self.assertFalse(_types.is_pending(result, "replacements"))
        self.assertEqual(result.replacements, [])
        self.assertIsNone(result.found)
        (self.folder / "out").mkdir()
        extracted = arcpatch.extract(self.archive, self.folder / "out", details=False)
        self.assertEqual(extracted.files, [])

    def test_threads_that_read_a_result_at_once_get_each_item_once(self):
        self.make_archive(MANY)
        for index in range(MOVIE_INDEX):
            self.replace(index, b"edited %d" % index)
        # Each thread given the interpreter for a moment only, so that they meet in the read.
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        self.addCleanup(sys.setswitchinterval, interval)
        for _ in range(5):
            result = arcpatch.patch(self.archive, self.edits, dry_run=True)
            readers = 4
            together = threading.Barrier(readers)
            lists = []

            def read():
                together.wait()
                lists.append(result.replacements)

            threads = [threading.Thread(target=read) for _ in range(readers)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual([len(items) for items in lists], [MOVIE_INDEX] * readers)
            self.assertTrue(all(items is lists[0] for items in lists))

    @unittest.skipUnless(os.path.exists("/proc/self/statm"), "needs /proc to see the memory")
    @unittest.skipIf("ASAN_OPTIONS" in os.environ,
                     "the sanitizer's allocator pads every block and keeps the freed ones")
    def test_results_kept_unread_cost_little_each(self):
        # A listing keeps an event an entry, with a short name or none: a program that holds
        # the results of many such calls holds little more than their events.
        self.make_archive()
        self.edit_two()
        arcpatch.patch(self.archive, self.edits)
        page = os.sysconf("SC_PAGE_SIZE")

        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * page

        count = 1000
        before = resident()
        kept = [arcpatch.list_entries(self.archive) for _ in range(count)]
        grown = resident() - before
        self.assertLess(grown / count, 16 * 1024)
        self.assertEqual(len(kept[-1].entries), len(FOUR_ENTRIES))


if __name__ == "__main__":
    unittest.main()
