"""A caller that reads the progress lines up to "done" before it reads the document gets both,
however large the document: `-t --json --progress=json` of an archive of 65,536 entries, whose
document is far larger than a pipe holds.

    python3 done_before_document.py [EMULATOR...] TOOL
"""

import json
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from schema_check import archive_bytes  # noqa: E402

ENTRIES = 65536
WAIT_SECONDS = 120


def main():
    tool = sys.argv[1:-1] + [str(Path(sys.argv[-1]).resolve())]
    with tempfile.TemporaryDirectory() as root:
        archive = Path(root) / "big.arc"
        archive.write_bytes(archive_bytes([b"x"] * ENTRIES))
        child = subprocess.Popen(tool + ["-t", "--json", "--progress=json", "big.arc"], cwd=root,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen_done = threading.Event()

        def read_progress_to_done():
            for line in child.stderr:
                if line.startswith(b"{") and json.loads(line)["phase"] == "done":
                    seen_done.set()
                    return

        reader = threading.Thread(target=read_progress_to_done, daemon=True)
        reader.start()
        if not seen_done.wait(WAIT_SECONDS):
            child.kill()
            sys.exit(f"no \"done\" line within {WAIT_SECONDS} s while the document waits unread")
        document = json.loads(child.stdout.read())
        child.stderr.read()
        if child.wait() != 0 or len(document["entries"]) != ENTRIES:
            sys.exit(f"exit {child.returncode}, {len(document['entries'])} entries listed")


if __name__ == "__main__":
    main()
