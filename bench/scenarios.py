"""Test data for the benchmark: an archive, its replacement files and the baseline's command."""

import os
import random
import shlex
import shutil
import struct
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

MARKER = b"ENIC"
ALIGN = 256
CHUNK = 1 << 20


@dataclass
class Scenario:
    name: str
    what: str
    directory: Path
    entry_count: int
    # index -> replacement length, for checking the result
    replacements: dict = field(default_factory=dict)
    # entry index of the movie rewritten in place, if any
    movie_index: int | None = None
    movie_offset: int = 0
    # True: arcpatch writes every entry out into the empty folder `extracted` (-x)
    extract: bool = False
    # False: arcpatch runs with --no-journal, and the baseline keeps no copy of the old data
    journal: bool = True
    # True: every replacement holds its entry's data already, and arcpatch runs with
    # --skip-unchanged
    unchanged: bool = False
    # the archive's modification time once restored, which such a run must keep
    restored_mtime: int = 0
    # True: arcpatch compares the archive, which no run changes, with its manifest (--verify)
    verify: bool = False

    @property
    def original(self):
        return self.directory / "archive.orig"

    @property
    def archive(self):
        return self.directory / "archive"

    @property
    def edits(self):
        return self.directory / "edits"

    @property
    def extracted(self):
        return self.directory / "extracted"

    @property
    def manifest(self):
        return self.directory / "archive.apm"

    @property
    def tar(self):
        return self.directory / "entries.tar"

    def names(self):
        return [f"{index:05d}.raw" for index in sorted(self.replacements)]

    def baseline(self):
        """The plain tools moving the same bytes with the same durability, run in `edits`."""
        if self.verify:
            # Reading the archive once is what a comparison of every entry has to do at least.
            return ["sh", "-c", 'cat -- "$1" > /dev/null', "sh", str(self.archive)]
        if self.extract:
            # tar writes no file durably; one syncfs of the file system (sync -f), as arcpatch
            # does, gives its files the same durability.
            script = 'tar -xf "$1" -C "$2" && sync -f "$2"'
            return ["sh", "-c", script, "sh", str(self.tar), str(self.extracted)]
        if self.unchanged:
            # Reading every replacement and the archive is what a run that finds them all
            # unchanged has to do at the least.
            script = 'cat -- "$@" "$ARCHIVE" > /dev/null'
            return ["sh", "-c", script.replace("$ARCHIVE", str(self.archive)), "sh", *self.names()]
        if self.movie_index is not None:
            write = ["dd", f"if={self.names()[0]}", f"of={self.archive}", "bs=1M",
                     f"seek={self.movie_offset}", "oflag=seek_bytes",
                     "conv=notrunc,fdatasync", "status=none"]
            if not self.journal:
                return write
            # The same durable work as a run with its journal: the slot's old bytes copied into
            # a file and flushed before the new data goes over them.
            size = self.replacements[self.movie_index]
            keep = ["dd", f"if={self.archive}", "of=old-slot", "bs=1M",
                    f"skip={self.movie_offset}", f"count={size}", "iflag=skip_bytes,count_bytes",
                    "conv=fdatasync", "status=none"]
            return ["sh", "-c", shlex.join(keep) + " && " + shlex.join(write)]
        script = 'cat -- "$@" >> "$ARCHIVE" && sync -d "$ARCHIVE"'
        return ["sh", "-c", script.replace("$ARCHIVE", str(self.archive)), "sh", *self.names()]


class Bytes:
    """Seeded filler that never holds the movie marker, so appended data stays plain."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.block = self.rng.randbytes(CHUNK).replace(b"E", b"F")

    def take(self, length):
        start = self.rng.randrange(CHUNK - length) if length < CHUNK else 0
        return self.block[start:start + length]

    def write(self, out, length):
        """Writes `length` bytes, a large file as a repeated block."""
        while length > 0:
            step = min(length, CHUNK)
            out.write(self.take(step))
            length -= step


def flush_and_close(out):
    out.flush()
    os.fsync(out.fileno())
    out.close()


def write_archive(path, sizes, filler, special=None):
    """An archive whose entries have these data sizes, laid out on 256-byte boundaries with
    the last one left unaligned; `special` may write one entry's data itself. Returns the
    offsets."""
    count = len(sizes)
    offsets, position = [], 4 + 16 * count
    for size in sizes:
        position = -(-position // ALIGN) * ALIGN
        offsets.append(position)
        position += size
    out = open(path, "wb")
    out.write(struct.pack("<i", count))
    out.write(filler.take(4 * count))
    out.write(b"".join(struct.pack("<iiI", s, o, 0xA0000000 + i)
                       for i, (s, o) in enumerate(zip(sizes, offsets))))
    for index, (size, offset) in enumerate(zip(sizes, offsets)):
        out.write(bytes(offset - out.tell()))
        if special and index in special:
            special[index](out)
        else:
            filler.write(out, size)
    flush_and_close(out)
    return offsets


def write_replacement(scenario, index, length, filler, head=b""):
    scenario.edits.mkdir(exist_ok=True)
    out = open(scenario.edits / f"{index:05d}.raw", "wb")
    out.write(head)
    filler.write(out, length - len(head))
    flush_and_close(out)
    scenario.replacements[index] = length


def make_many(root):
    count = 20000
    scenario = Scenario("many", f"{count:,} entries, every one replaced by a 100-4,000-byte file",
                        root / "many", count)
    rng, filler = random.Random(1), Bytes(11)
    write_archive(scenario.original, [rng.randrange(100, 4001) for _ in range(count)], filler)
    for index in range(count):
        write_replacement(scenario, index, rng.randrange(100, 4001), filler)
    return scenario


def append_replacements(scenario, source, target):
    """`source` as a run with every replacement leaves it: each appended in index order on the
    next 256-byte boundary after zero bytes, its record pointed at it, and zero bytes up to the
    boundary after the last."""
    shutil.copyfile(source, target)
    with open(target, "r+b") as out:
        end = out.seek(0, 2)
        for index in sorted(scenario.replacements):
            data = (scenario.edits / f"{index:05d}.raw").read_bytes()
            start = -(-end // ALIGN) * ALIGN
            out.seek(end)
            out.write(bytes(start - end) + data)
            end = start + len(data)
            out.seek(4 + 4 * scenario.entry_count + 12 * index)
            out.write(struct.pack("<ii", len(data), start))
        out.seek(end)
        out.write(bytes(-(-end // ALIGN) * ALIGN - end))
        flush_and_close(out)


def make_unchanged(root):
    """The many scenario run again: its archive as the first run left it, the same files."""
    count = 20000
    scenario = Scenario("unchanged", f"the many scenario's {count:,} replacements put in again, "
                        "every one unchanged (--skip-unchanged)", root / "unchanged", count,
                        unchanged=True)
    rng, filler = random.Random(1), Bytes(11)
    first = scenario.directory / "archive.first"
    write_archive(first, [rng.randrange(100, 4001) for _ in range(count)], filler)
    for index in range(count):
        write_replacement(scenario, index, rng.randrange(100, 4001), filler)
    append_replacements(scenario, first, scenario.original)
    first.unlink()
    return scenario


def make_extract(root):
    """The many scenario's archive, every entry written out; the baseline unpacks a tar of the
    same 20,000 files, made beforehand."""
    count = 20000
    scenario = Scenario("extract", f"{count:,} entries of 100-4,000 bytes written out as files",
                        root / "extract", count, extract=True)
    rng, filler = random.Random(1), Bytes(11)
    sizes = [rng.randrange(100, 4001) for _ in range(count)]
    offsets = write_archive(scenario.original, sizes, filler)
    scenario.replacements = dict(enumerate(sizes))
    scenario.edits.mkdir()
    files = scenario.directory / "files"
    files.mkdir()
    with open(scenario.original, "rb") as archive:
        for index, (size, offset) in enumerate(zip(sizes, offsets)):
            archive.seek(offset)
            (files / f"{index:05d}.raw").write_bytes(archive.read(size))
    subprocess.run(["tar", "-cf", str(scenario.tar), "-C", str(files), "."], check=True)
    shutil.rmtree(files)
    return scenario


def make_large(root):
    size = 1 << 30
    scenario = Scenario("large", f"4 entries, one replaced by a {size >> 20} MiB file",
                        root / "large", 4)
    filler = Bytes(2)
    write_archive(scenario.original, [3000, 70000, 1000, 5000], filler)
    write_replacement(scenario, 2, size, filler)
    return scenario


def make_movie(root, name="movie"):
    size = 512 << 20
    scenario = Scenario(name, f"one {size >> 20} MiB movie entry rewritten in place",
                        root / name, 4, movie_index=1)
    filler = Bytes(3)
    slot = size + CHUNK

    def old_movie(out):
        out.write(MARKER)
        filler.write(out, slot - len(MARKER))

    offsets = write_archive(scenario.original, [2000, slot, 1000, 3000], filler, {1: old_movie})
    scenario.movie_offset = offsets[1]
    write_replacement(scenario, 1, size, Bytes(4), head=b"MOVIE HEADER " + MARKER)
    return scenario


def make_movie_without_journal(root):
    scenario = make_movie(root, "movie-nj")
    scenario.what += ", with --no-journal"
    scenario.journal = False
    return scenario


def make_sparse(root):
    count = 65536
    scenario = Scenario("sparse", f"{count:,} entries, 16 of them replaced", root / "sparse",
                        count)
    rng, filler = random.Random(5), Bytes(15)
    write_archive(scenario.original, [rng.randrange(16, 256) for _ in range(count)], filler)
    for index in sorted(rng.sample(range(count), 16)):
        write_replacement(scenario, index, rng.randrange(100, 4001), filler)
    return scenario


def make_verify(root):
    """A 2 GiB archive of 2,048 entries of 0.1 to 1.9 MiB, its manifest made by the first run."""
    count = 2048
    rng, filler = random.Random(6), Bytes(16)
    sizes = [rng.randrange(100 << 10, 1948 << 10) for _ in range(count)]
    sizes[-1] += (2 << 30) - 4 - 16 * count - sum(sizes) - ALIGN * count
    scenario = Scenario("verify", f"a 2 GiB archive of {count:,} entries compared with its "
                        "manifest", root / "verify", count, verify=True)
    write_archive(scenario.original, sizes, filler)
    scenario.edits.mkdir()
    return scenario


MAKERS = {"many": make_many, "large": make_large, "movie": make_movie,
          "movie-nj": make_movie_without_journal, "sparse": make_sparse, "extract": make_extract,
          "unchanged": make_unchanged, "verify": make_verify}


def make(name, root):
    """Makes scenario `name` under `root`."""
    (root / name).mkdir(parents=True)
    return MAKERS[name](root)
