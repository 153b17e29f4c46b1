"""Runs the C example of docs/library.md, built from the page, on an archive made here: entry 0's
file holds its data already, entry 1's is appended, entry 2's is a movie. Its lines, its exit
status and the archive's bytes are checked against what docs/format.md says a run makes.

usage: doc_example.py [EMULATOR...] PROGRAM"""
import os
import struct
import subprocess
import sys
import tempfile

RECORDS = [(8, 68, 1), (8, 76, 2), (64, 84, 3), (8, 148, 4)]
LENGTH = 300


def pattern(count, seed):
    # Bytes 0x01..0x3F: never the movie marker's 'E'.
    return bytes(1 + (seed * 7 + i * 13) % 0x3F for i in range(count))


def archive_bytes():
    data = bytearray(pattern(LENGTH, 3))
    data[0:4] = struct.pack("<i", len(RECORDS))
    for i, (size, offset, opaque) in enumerate(RECORDS):
        struct.pack_into("<iiI", data, 4 + 4 * len(RECORDS) + 12 * i, size, offset, opaque)
    return bytes(data)


def expected_after(original, appended, movie):
    # The appended data on the next 256-byte boundary, zero bytes up to the one after it; the
    # movie over entry 2's old data; both records set.
    data = bytearray(original)
    start = (len(data) + 255) // 256 * 256
    data += bytes(start - len(data)) + appended
    data += bytes((len(data) + 255) // 256 * 256 - len(data))
    data[84:84 + len(movie)] = movie
    table = 4 + 4 * len(RECORDS)
    struct.pack_into("<ii", data, table + 12 * 1, len(appended), start)
    struct.pack_into("<i", data, table + 12 * 2, len(movie))
    return bytes(data)


def main():
    command = sys.argv[1:]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        archive = os.path.join(folder, "game.arc")
        edits = os.path.join(folder, "edits")
        os.mkdir(edits)
        original = archive_bytes()
        appended = pattern(100, 5)
        movie = b"ENIC" + pattern(26, 6)
        files = {0: original[68:76], 1: appended, 2: movie}
        with open(archive, "wb") as out:
            out.write(original)
        for index, data in files.items():
            with open(os.path.join(edits, "%05d.raw" % index), "wb") as out:
                out.write(data)

        run = subprocess.run(command + [archive, edits], capture_output=True, text=True)
        lines = ("entry 0: unchanged\n"
                 "entry 1: 100 bytes appended at offset 512\n"
                 "entry 2: 30 bytes written in place at offset 84\n")
        # Every byte read, the compared one and the movie's second reading included.
        progress = "3 of 3 replacements, %d bytes read\n" % (8 + 100 + 30 + 30)
        if (run.returncode, run.stdout, run.stderr) != (0, lines, progress):
            failures.append("the run gave %r" % ((run.returncode, run.stdout, run.stderr),))
        with open(archive, "rb") as done:
            if done.read() != expected_after(original, appended, movie):
                failures.append("the archive is not what the run must make of it")

        missing = os.path.join(folder, "missing.arc")
        refused = subprocess.run(command + [missing, edits], capture_output=True, text=True)
        last = refused.stderr.splitlines()[-1:] or [""]
        if refused.returncode != 1 or not last[0].startswith("arcpatch: " + missing + ": "):
            failures.append("a missing archive gave %r" % ((refused.returncode, refused.stderr),))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
