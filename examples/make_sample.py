#!/usr/bin/env python3
"""Makes a small sample archive and edited entries for it, to try arcpatch on.

    python3 examples/make_sample.py sample
    cd sample && ../build/default/arcpatch -v sample.arc

The archive has four entries: three short texts and a movie (its data holds
the marker ENIC). The directory also gets the edits: 00001.raw, a longer
text that is appended, and 00003.raw, a movie as long as the old one that is
rewritten in place.
"""
import os
import struct
import sys

MOVIE_MARKER = b"ENIC"


def build_archive(entries):
    count = len(entries)
    data_start = 4 + 16 * count
    skip_block = b"".join(struct.pack("<I", 0x1000 + i) for i in range(count))
    table, data = b"", b""
    for i, content in enumerate(entries):
        table += struct.pack("<iiI", len(content), data_start + len(data), 0xC0DE0000 + i)
        data += content
    return struct.pack("<i", count) + skip_block + table + data


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_sample.py DIRECTORY")
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    movie = MOVIE_MARKER + bytes(range(60))
    entries = [b"Hello, world!\n", b"Press START\n", b"Game over\n", movie]
    edits = {
        "00001.raw": "Appuyez sur START pour jouer\n".encode(),
        "00003.raw": MOVIE_MARKER + bytes(reversed(range(60))),
    }
    with open(os.path.join(directory, "sample.arc"), "wb") as archive:
        archive.write(build_archive(entries))
    for name, content in edits.items():
        with open(os.path.join(directory, name), "wb") as edit:
            edit.write(content)
    print("made", os.path.join(directory, "sample.arc"), "and", ", ".join(sorted(edits)))


if __name__ == "__main__":
    main()
