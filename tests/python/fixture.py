"""A folder per test with an archive made by the model and replacement files beside it."""

import shutil
import tempfile
import unittest
from pathlib import Path

import archive_model

MOVIE = b"ENIC" + bytes(range(60))
# Three short texts and a movie, as the sample archive has.
FOUR_ENTRIES = [(b"first entry's text", 0xC0DE0000), (b"second text!", 0xC0DE0001),
                (b"third text", 0xC0DE0002), (MOVIE, 0xC0DE0003)]
LONGER_TEXT = b"A longer text for entry one, past its old size."
NEW_MOVIE = b"ENIC" + bytes(range(100, 160))


class ArchiveTestCase(unittest.TestCase):
    """A test with its own folder: `archive` (game.arc), `edits` for replacement files."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="arcpatch-python-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.archive = self.folder / "game.arc"
        self.edits = self.folder / "edits"
        self.edits.mkdir()

    def make_archive(self, entries=FOUR_ENTRIES, path=None):
        data = archive_model.archive_bytes(entries)
        (path or self.archive).write_bytes(data)
        return data

    def replace(self, index, data, folder=None):
        (folder or self.edits).joinpath(f"{index:05d}.raw").write_bytes(data)

    def edit_two(self):
        """Entry 1 gets a longer text, appended; entry 3 new movie data, written in place.
        Gives the replacements (index -> data)."""
        edits = {1: LONGER_TEXT, 3: NEW_MOVIE}
        for index, data in edits.items():
            self.replace(index, data)
        return edits

    def assertArchiveIs(self, expected):
        self.assertEqual(self.archive.read_bytes(), expected)
