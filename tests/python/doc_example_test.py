"""The complete example of the Python module's documentation, run as a user would run it."""

import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

import archive_model
import arcpatch
from fixture import FOUR_ENTRIES, LONGER_TEXT, ArchiveTestCase

SOURCES = Path(__file__).resolve().parents[2]
DOCUMENT = SOURCES / "docs" / "library.md"
MARKER = "<!-- example: share_edits.py -->"


def example_script():
    """The Python block after the page's marker."""
    text = DOCUMENT.read_text()
    example = text[text.index(MARKER):]
    return re.search(r"```python\n(.*?)\n```\n", example, re.DOTALL).group(1) + "\n"


def output_on_the_sample():
    """The lines the page says the example prints on the README's sample archive."""
    text = DOCUMENT.read_text()
    after = text[text.index(MARKER):]
    after = after[after.index("On the sample archive of the README"):]
    return re.search(r"```\n(.*?)```\n", after, re.DOTALL).group(1).splitlines()


class DocumentedExample(ArchiveTestCase):
    def test_the_example_shares_the_edits_and_takes_them_back(self):
        original = self.make_archive()
        edits = self.edit_two()
        script = self.folder / "share_edits.py"
        script.write_text(example_script())
        finished = subprocess.run([sys.executable, str(script), "game.arc", "edits"],
                                  cwd=self.folder, capture_output=True, text=True,
                                  env=os.environ)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assertArchiveIs(original)
        patch = self.folder / "share.arcpatch"
        applied = archive_model.patched(original, edits)
        (size1, offset1, _), (size3, offset3, _) = (archive_model.records(applied)[i]
                                                    for i in (1, 3))
        self.assertEqual(finished.stdout.splitlines(), [
            f"game.arc: 4 entries, {len(original)} bytes",
            f"share.arcpatch: 2 entries, {patch.stat().st_size} bytes, for "
            f"{arcpatch.list_entries(patch).made_for} (4 entries)",
            f"entry 1: appended, {size1} bytes at offset {offset1}",
            f"entry 3: in place, {size3} bytes at offset {offset3}",
            f"reverted entries [1, 3]; cut to {len(original)} bytes, the same as game.arc",
        ])
        self.assertEqual((self.folder / "game.arc.copy").read_bytes(), original)

    def test_the_example_prints_what_the_page_shows_on_the_sample(self):
        sample = self.folder / "sample"
        subprocess.run([sys.executable, str(SOURCES / "examples" / "make_sample.py"),
                        str(sample)], check=True, capture_output=True)
        (sample / "edits").mkdir()
        for edit in sample.glob("0000?.raw"):
            edit.rename(sample / "edits" / edit.name)
        (sample / "share_edits.py").write_text(example_script())
        finished = subprocess.run([sys.executable, "share_edits.py", "sample.arc", "edits"],
                                  cwd=sample, capture_output=True, text=True, env=os.environ)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assertEqual(finished.stdout.splitlines(), output_on_the_sample())


if __name__ == "__main__":
    unittest.main()
