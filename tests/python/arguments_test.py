"""The calls as a careless caller makes them: an option, an entry list, a text or a callback's
answer of a type the call does not take is refused before anything is written, or read as the
documentation says, never cut down by ctypes into something else."""

import unittest

import arcpatch
from fixture import LONGER_TEXT, ArchiveTestCase

# Values that are neither True nor False: a string Python holds true, a float and an int that
# the C int would read as 0, an empty and a non-empty container, None.
NOT_A_SWITCH = ["no", "", 0.5, 1.0, None, [], [0], b"1"]


class Switches(ArchiveTestCase):
    def setUp(self):
        super().setUp()
        self.original = self.make_archive()
        self.replace(1, LONGER_TEXT)
        self.patch_file = self.folder / "edits.arcpatch"
        self.manifest = self.folder / "game.manifest"

    def calls(self, value):
        """Each call with each of its switches set to `value`."""
        archive, edits, patch, manifest = self.archive, self.edits, self.patch_file, self.manifest
        for name in ("dry_run", "journal", "skip_unchanged", "measure", "document", "details"):
            yield f"patch {name}", lambda: arcpatch.patch(archive, edits, **{name: value})
        for name in ("dry_run", "force", "details"):
            yield f"extract {name}", lambda: arcpatch.extract(archive, edits, [2], **{name: value})
        for name in ("force", "revertible", "with_manifest"):
            yield f"make_patch {name}", lambda: arcpatch.make_patch(patch, archive, edits,
                                                                    **{name: value})
        yield "make_manifest force", lambda: arcpatch.make_manifest(manifest, archive, force=value)
        yield "undo dry_run", lambda: arcpatch.undo(archive, dry_run=value)
        yield "apply dry_run", lambda: arcpatch.apply(patch, archive, dry_run=value)
        yield "revert dry_run", lambda: arcpatch.revert(patch, archive, dry_run=value)
        yield "compact dry_run", lambda: arcpatch.compact(archive, dry_run=value)
        yield "list_entries document", lambda: arcpatch.list_entries(archive, document=value)

    def test_a_switch_that_is_neither_true_nor_false_is_a_type_error(self):
        for value in NOT_A_SWITCH:
            for name, call in self.calls(value):
                with self.subTest(name, value=value):
                    with self.assertRaisesRegex(TypeError, "must be True or False"):
                        call()
                    self.assertArchiveIs(self.original)
                    self.assertEqual(sorted(path.name for path in self.folder.iterdir()),
                                     ["edits", "game.arc"])
                    self.assertEqual([path.name for path in self.edits.iterdir()], ["00001.raw"])

    def test_an_int_is_its_truth_whatever_its_size(self):
        # 2**32 and 2**31 are 0 and a negative number to a C int.
        for value in (2**32, 2**31, -1, 7):
            with self.subTest(value=value):
                result = arcpatch.patch(self.archive, self.edits, dry_run=value)
                self.assertIs(result.dry_run, True)
                self.assertEqual([r.entry for r in result.replacements], [1])
                self.assertArchiveIs(self.original)
        result = arcpatch.patch(self.archive, self.edits, dry_run=0)
        self.assertIs(result.dry_run, False)
        self.assertNotEqual(self.archive.read_bytes(), self.original)


class EntryLists(ArchiveTestCase):
    def test_what_is_no_list_of_entry_numbers_is_a_type_error(self):
        original = self.make_archive()
        # A str or bytes would be its characters ("12": entries 1 and 2), a float, a numeric
        # string or a bool would be cut to another number.
        for entries in ("12", b"\x01", 2, [1.9], ["1"], [True], [None], [1, 2.0]):
            with self.subTest(entries=entries):
                with self.assertRaisesRegex(TypeError, "entr"):
                    arcpatch.extract(self.archive, self.edits, entries, force=True)
                self.assertEqual(list(self.edits.iterdir()), [])
                self.assertArchiveIs(original)

    def test_any_iterable_of_ints_names_its_entries(self):
        self.make_archive()

        class Number:
            def __index__(self):
                return 3

        for entries, expected in [((n for n in (2, 0)), [0, 2]), ({1, 3}, [1, 3]),
                                  (range(1, 3), [1, 2]), ([Number()], [3])]:
            with self.subTest(entries=entries):
                result = arcpatch.extract(self.archive, self.edits, entries, dry_run=True)
                self.assertEqual([file.entry for file in result.files], expected)


class Texts(ArchiveTestCase):
    def test_a_description_or_a_release_name_that_is_no_str_is_a_type_error(self):
        original = self.make_archive()
        self.replace(1, LONGER_TEXT)
        other = self.folder / "other.arc"
        self.make_archive(path=other)
        patch = self.folder / "edits.arcpatch"
        calls = [
            ("make_patch description", lambda value: arcpatch.make_patch(
                patch, self.archive, self.edits, description=value)),
            ("release name", lambda value: arcpatch.make_patch(
                patch, self.archive, self.edits, releases=[(value, other)])),
            ("make_manifest description", lambda value: arcpatch.make_manifest(
                patch, self.archive, description=value)),
        ]
        for name, call in calls:
            for value in (b"my edits", 5):
                with self.subTest(name, value=value):
                    with self.assertRaises(TypeError):
                        call(value)
                    self.assertFalse(patch.exists())
                    self.assertArchiveIs(original)

    def test_one_release_path_is_one_release(self):
        self.make_archive()
        self.replace(1, LONGER_TEXT)
        other = self.folder / "other.arc"
        self.make_archive(path=other)
        for given in (other, str(other), bytes(other)):
            with self.subTest(given=given):
                made = arcpatch.make_patch(self.folder / "edits.arcpatch", self.archive,
                                           self.edits, releases=given, force=True)
                self.assertEqual([release.name for release in made.releases], ["other.arc"])


class EmptyListsAndCallbacks(ArchiveTestCase):
    def test_no_manifest_or_patch_file_is_a_value_error(self):
        original = self.make_archive()
        for name, call in [("verify", arcpatch.verify), ("status", arcpatch.status),
                           ("make_manifest", arcpatch.make_manifest)]:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, "^arcpatch: no (manifest|patch file) "
                                                        "given$"):
                    call([], self.archive)
                self.assertArchiveIs(original)

    def test_a_callback_that_cannot_be_called_is_a_type_error_before_the_call(self):
        original = self.make_archive()
        self.replace(1, LONGER_TEXT)
        for name in ("progress", "events", "cancel"):
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, f"{name} must be callable") as caught:
                    arcpatch.patch(self.archive, self.edits, **{name: True})
                # Refused before the call, so it carries no note of how a call ended.
                self.assertFalse(hasattr(caught.exception, "__notes__"))
                self.assertArchiveIs(original)


class StopNumbers(ArchiveTestCase):
    def test_an_answer_too_large_for_the_library_still_stops_the_call_as_the_largest(self):
        original = self.make_archive()
        self.replace(1, LONGER_TEXT)
        huge = 2**32  # 0 to the library's int
        stoppers = {
            "cancel": {"cancel": lambda: huge},
            "events": {"events": lambda event: huge},
        }
        for name, callback in stoppers.items():
            with self.subTest(name):
                with self.assertRaises(arcpatch.Stopped) as caught:
                    arcpatch.patch(self.archive, self.edits, **callback)
                self.assertEqual((caught.exception.stop, caught.exception.status), (127, 255))
                self.assertArchiveIs(original)

    def test_a_stop_number_past_an_exit_status_counts_as_the_largest_that_fits(self):
        original = self.make_archive()
        for number in (128, 2**31 - 1):
            with self.subTest(number=number):
                with self.assertRaises(arcpatch.Stopped) as caught:
                    arcpatch.patch(self.archive, self.edits, cancel=lambda: number)
                self.assertEqual((caught.exception.stop, caught.exception.status), (127, 255))
                self.assertArchiveIs(original)


if __name__ == "__main__":
    unittest.main()
