"""arcpatch.make_patch, list_entries of a patch file, apply and revert."""

import shutil
import unittest

import archive_model
import arcpatch
from fixture import FOUR_ENTRIES, LONGER_TEXT, MOVIE, NEW_MOVIE, ArchiveTestCase


class PatchFiles(ArchiveTestCase):
    def setUp(self):
        super().setUp()
        self.original = self.make_archive()
        self.edits_made = self.edit_two()
        self.replace(0, FOUR_ENTRIES[0][0])
        self.patch = self.folder / "fix.arcpatch"
        self.made = arcpatch.make_patch(self.patch, self.archive, self.edits,
                                        description="longer text, new movie")

    def copy(self, name):
        copy = self.folder / name
        shutil.copyfile(self.archive, copy)
        return copy

    def test_make_patch_adds_what_differs_and_leaves_the_archive(self):
        self.assertArchiveIs(self.original)
        self.assertEqual(self.made.found, 3)
        self.assertEqual([(a.entry, a.in_place) for a in self.made.added], [(1, False), (3, True)])
        self.assertEqual([a.entry for a in self.made.left_out], [0])
        self.assertEqual((self.made.entries, self.made.size), (2, self.patch.stat().st_size))

    def test_a_patch_file_lists_its_summary(self):
        listing = arcpatch.list_entries(self.patch)
        self.assertIsInstance(listing, arcpatch.PatchListing)
        self.assertEqual(listing.description, "longer text, new movie")
        self.assertTrue(listing.made_for.endswith("game.arc"))
        self.assertEqual(listing.made_by, arcpatch.version())
        self.assertEqual(listing.archive_entries, 4)
        self.assertEqual(listing.length, self.patch.stat().st_size)
        self.assertEqual(len(listing.digest), 16)
        self.assertFalse(listing.carries_overwritten_data)
        first, movie = listing.entries
        self.assertEqual((first.index, first.old_size, first.new_size, first.old_offset,
                          first.in_place),
                         (1, len(FOUR_ENTRIES[1][0]), len(LONGER_TEXT),
                          archive_model.records(self.original)[1][1], False))
        self.assertEqual((movie.index, movie.old_size, movie.new_size, movie.in_place),
                         (3, len(MOVIE), len(NEW_MOVIE), True))

    def test_a_revertible_patch_carries_the_overwritten_bytes(self):
        revertible = self.folder / "revertible.arcpatch"
        arcpatch.make_patch(revertible, self.archive, self.edits, revertible=True)
        self.assertTrue(arcpatch.list_entries(revertible).carries_overwritten_data)

    def test_an_existing_patch_file_is_replaced_only_with_force(self):
        before = self.patch.read_bytes()
        with self.assertRaises(arcpatch.Error):
            arcpatch.make_patch(self.patch, self.archive, self.edits, description="again")
        self.assertEqual(self.patch.read_bytes(), before)
        arcpatch.make_patch(self.patch, self.archive, self.edits, description="again",
                            force=True)
        self.assertEqual(arcpatch.list_entries(self.patch).description, "again")

    def test_apply_puts_the_patch_in_and_a_second_apply_does_nothing(self):
        target = self.copy("copy.arc")
        planned = arcpatch.apply(self.patch, target, dry_run=True)
        self.assertEqual(target.read_bytes(), self.original)
        self.assertEqual([(v.entry, v.verdict) for v in planned.verdicts],
                         [(1, arcpatch.Verdict.APPLY), (3, arcpatch.Verdict.APPLY)])
        result = arcpatch.apply(self.patch, target)
        self.assertEqual(target.read_bytes(), archive_model.patched(self.original,
                                                                    self.edits_made))
        self.assertEqual([v.words for v in result.verdicts], ["apply", "apply"])
        self.assertEqual([r.entry for r in result.replacements], [1, 3])
        self.assertIsNone(result.other_archive)
        applied = target.read_bytes()
        again = arcpatch.apply(self.patch, target)
        self.assertTrue(again.nothing_to_apply)
        self.assertEqual([v.verdict for v in again.verdicts],
                         [arcpatch.Verdict.ALREADY_APPLIED] * 2)
        self.assertEqual(target.read_bytes(), applied)

    def test_apply_to_another_archive_whose_entries_match_says_whose_patch_it_is(self):
        # Another skip block: another fingerprint, the same entries.
        other = self.folder / "other.arc"
        before = archive_model.archive_bytes(FOUR_ENTRIES, skip=b"another skip block")
        other.write_bytes(before)
        result = arcpatch.apply(self.patch, other)
        self.assertEqual(other.read_bytes(), archive_model.patched(before, self.edits_made))
        listing = arcpatch.list_entries(self.patch)
        differs = result.other_archive
        self.assertEqual((differs.made_for, differs.entries, differs.fingerprint),
                         (listing.made_for, 4, listing.fingerprint))
        self.assertEqual(differs.archive_entries, 4)
        self.assertNotEqual(differs.archive_fingerprint, listing.fingerprint)

    def test_apply_refuses_the_whole_patch_when_an_entry_does_not_match(self):
        entries = list(FOUR_ENTRIES)
        entries[1] = (b"other second", entries[1][1])
        other = self.folder / "other.arc"
        before = self.make_archive(entries, other)
        with self.assertRaises(arcpatch.Refused) as caught:
            arcpatch.apply(self.patch, other)
        error = caught.exception
        self.assertEqual(other.read_bytes(), before)
        self.assertEqual(error.entries, (1,))
        self.assertEqual(error.status, arcpatch.REFUSED)
        verdicts = {v.entry: v for v in error.result.verdicts}
        self.assertEqual(verdicts[1].verdict, arcpatch.Verdict.DOES_NOT_MATCH)
        self.assertEqual(verdicts[1].size, len(b"other second"))
        self.assertTrue(verdicts[1].reason)
        self.assertEqual(verdicts[3].verdict, arcpatch.Verdict.APPLY)

    def test_revert_takes_the_patch_back_out(self):
        target = self.copy("copy.arc")
        arcpatch.apply(self.patch, target)
        planned = arcpatch.revert(self.patch, target, dry_run=True)
        applied = target.read_bytes()
        self.assertEqual([v.verdict for v in planned.verdicts], [arcpatch.Verdict.REVERT] * 2)
        result = arcpatch.revert(self.patch, target)
        self.assertNotEqual(target.read_bytes(), applied)
        reverted = target.read_bytes()
        for index, (data, _) in enumerate(FOUR_ENTRIES):
            self.assertEqual(archive_model.entry_data(reverted, index), data)
        self.assertIn(1, result.restored)
        # The appended text ended the archive: it is cut off, and nothing stays unreferenced.
        self.assertEqual(reverted, self.original)
        self.assertEqual(planned.cut_to, len(self.original))
        self.assertEqual(result.cut_to, len(self.original))
        self.assertEqual(result.unreferenced_entries, 0)

    def test_revert_refuses_an_archive_that_does_not_hold_the_patch(self):
        with self.assertRaises(arcpatch.Refused) as caught:
            arcpatch.revert(self.patch, self.archive)
        self.assertArchiveIs(self.original)
        verdicts = caught.exception.result.verdicts
        self.assertEqual({v.verdict for v in verdicts}, {arcpatch.Verdict.CANNOT_REVERT})
        self.assertTrue(all(v.reason for v in verdicts))
        self.assertEqual(caught.exception.entries, (1, 3))


class PatchForReleases(ArchiveTestCase):
    """One patch for the archive and another release whose entry 1 holds other data of the same
    size: made with releases=, listed with them, applied to and reverted from the other one."""

    def setUp(self):
        super().setUp()
        self.make_archive()
        entries = list(FOUR_ENTRIES)
        entries[1] = (b"second TEXT!", entries[1][1])
        self.other = self.folder / "steam.arc"
        self.other_bytes = self.make_archive(entries, self.other)
        self.edits_made = self.edit_two()
        self.patch = self.folder / "fix.arcpatch"
        self.made = arcpatch.make_patch(self.patch, self.archive, self.edits,
                                        releases=[("Steam", self.other)])

    def test_the_releases_are_told_as_made_and_as_listed(self):
        self.assertEqual([(r.name, r.description, r.entries_with_other_old_data)
                          for r in self.made.releases], [("Steam", "steam.arc", 1)])
        listing = arcpatch.list_entries(self.patch)
        self.assertEqual([(r.name, r.entries_with_other_old_data) for r in listing.releases],
                         [("game.arc", 0), ("Steam", 1)])
        self.assertEqual(listing.releases[1].fingerprint, self.made.releases[0].fingerprint)
        self.assertNotEqual(listing.releases[0].fingerprint, listing.releases[1].fingerprint)

    def test_a_release_named_by_its_file(self):
        again = self.folder / "again.arcpatch"
        made = arcpatch.make_patch(again, self.archive, self.edits, releases=[self.other])
        self.assertEqual(made.releases[0].name, "steam.arc")

    def test_the_other_release_takes_the_patch_and_gives_it_back(self):
        arcpatch.apply(self.patch, self.other)
        self.assertEqual(self.other.read_bytes(),
                         archive_model.patched(self.other_bytes, self.edits_made))
        arcpatch.revert(self.patch, self.other)
        reverted = self.other.read_bytes()
        for index in range(4):
            self.assertEqual(archive_model.entry_data(reverted, index),
                             archive_model.entry_data(self.other_bytes, index))

    def test_a_release_of_another_entry_count_is_refused_with_its_name(self):
        short = self.folder / "short.arc"
        self.make_archive(FOUR_ENTRIES[:3], short)
        again = self.folder / "again.arcpatch"
        with self.assertRaises(arcpatch.Refused) as caught:
            arcpatch.make_patch(again, self.archive, self.edits, releases=[("short", short)])
        self.assertIn("release short has 3 entries", str(caught.exception))
        self.assertFalse(again.exists())


if __name__ == "__main__":
    unittest.main()
