"""arcpatch.make_manifest, verify and status, as a user of the module calls them."""

import unittest

import arcpatch
from fixture import LONGER_TEXT, ArchiveTestCase


class Manifests(ArchiveTestCase):
    def setUp(self):
        super().setUp()
        self.original = self.make_archive()
        self.manifest = self.folder / "v1.0.apm"
        self.made = arcpatch.make_manifest(self.manifest, self.archive, description="Steam store")

    def test_a_manifest_holds_every_entry(self):
        self.assertEqual((self.made.entries, self.made.size), (4, self.manifest.stat().st_size))
        self.assertArchiveIs(self.original)

    def test_verify_of_the_release_matches(self):
        verified = arcpatch.verify(self.manifest, self.archive)
        self.assertTrue(verified.matches)
        self.assertEqual(verified.closest.label, "v1.0 (Steam store)")
        self.assertEqual(verified.entries, 4)
        self.assertEqual(verified.differing, [])

    def test_verify_of_an_edited_archive_raises_with_the_entries_that_differ(self):
        self.replace(1, LONGER_TEXT)
        arcpatch.patch(self.archive, self.edits)
        other = self.folder / "v1.1.apm"
        self.make_archive(path=self.folder / "other.arc")
        arcpatch.make_manifest(other, self.folder / "other.arc")
        with self.assertRaises(arcpatch.Refused) as raised:
            arcpatch.verify([self.manifest, other], self.archive)
        result = raised.exception.result
        self.assertEqual([r.manifest for r in result.releases], [str(self.manifest), str(other)])
        self.assertEqual(result.closest.manifest, str(self.manifest))
        self.assertEqual(result.differing,
                         [arcpatch.DifferingEntry(1, len(LONGER_TEXT), 12, True)])
        self.assertEqual(list(raised.exception.entries), [1])

    def test_status_says_applied_and_not_applied(self):
        self.replace(1, LONGER_TEXT)
        patch = self.folder / "fix.apf"
        arcpatch.make_patch(patch, self.archive, self.edits)
        before = arcpatch.status(patch, self.archive)
        self.assertEqual([(p.state, p.entries) for p in before.patches],
                         [(arcpatch.PatchState.NOT_APPLIED, 1)])
        arcpatch.apply(patch, self.archive)
        after = arcpatch.status([patch], self.archive)
        self.assertEqual(after.patches[0].state, arcpatch.PatchState.APPLIED)
        self.assertEqual(after.entries, [arcpatch.EntryStatus(
            str(patch), 1, arcpatch.EntryState.APPLIED, "applied", len(LONGER_TEXT))])

    def test_verify_takes_a_patch_that_carries_a_manifest(self):
        self.replace(1, LONGER_TEXT)
        patch = self.folder / "fix.apf"
        arcpatch.make_patch(patch, self.archive, self.edits, with_manifest=True)
        arcpatch.apply(patch, self.archive)
        verified = arcpatch.verify(patch, self.archive)
        self.assertTrue(verified.matches)
        self.assertEqual((verified.differing, verified.patched), ([], [1]))

    def test_status_of_a_file_that_is_no_patch_raises(self):
        with self.assertRaises(arcpatch.Refused):
            arcpatch.status(self.manifest, self.archive)


if __name__ == "__main__":
    unittest.main()
