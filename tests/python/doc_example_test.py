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

DOCUMENT = Path(__file__).resolve().parents[2] / "docs" / "library.md"


def example_script():
    """The Python block after the page's marker "<!-- example: share_edits.py -->"."""
    text = DOCUMENT.read_text()
    example = text[text.index("<!-- example: share_edits.py -->"):]
    return re.search(r"```python\n(.*?)\n```\n", example, re.DOTALL).group(1) + "\n"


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
            f"reverted entries [1, 3]; {len(LONGER_TEXT)} bytes stay unreferenced",
        ])
        reverted = (self.folder / "game.arc.copy").read_bytes()
        self.assertEqual([archive_model.entry_data(reverted, i) for i in range(4)],
                         [data for data, _ in FOUR_ENTRIES])


if __name__ == "__main__":
    unittest.main()
