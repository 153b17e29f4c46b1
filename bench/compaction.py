#!/usr/bin/env python3
"""The compaction scenario: a 1 GiB archive of which half is data that no entry points to any
more, spread over many gaps, as repeated runs leave it. Times `arcpatch --compact` in place
against `dd conv=fdatasync` of the bytes it moves into a new file, the physical work; gives
arcpatch's peak resident memory and the longest wait between two of its --progress=json lines.
The two take turns, each on a fresh copy of the archive flushed to the disk first."""

import argparse
import datetime
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
GNU_TIME = "/usr/bin/time"
KIB = 1 << 10
MIB = 1 << 20
ENTRIES = 4000
# ratio to dd, peak resident MiB, longest wait between progress lines in seconds
TARGETS = {"ratio": 1.5, "peak": 64, "progress": 1.0}


def layout(total, seed, narrow):
    """(gap, size) for each entry: sizes and gaps drawn so that both add up to half of `total`;
    or, `narrow`, sixteen entries of a sixteenth of `total` each after a gap of 1,000 bytes,
    which every chunk moves past by less than its length."""
    if narrow:
        return [(1000, total // 16 - 1000)] * 16
    chooser = random.Random(seed)
    weights = [chooser.random() + 0.05 for _ in range(2 * ENTRIES)]
    scale = (total // 2) / (sum(weights) / 2)
    sizes = [int(w * scale) for w in weights[:ENTRIES]]
    gaps = [max(1, int(w * scale)) for w in weights[ENTRIES:]]
    return list(zip(gaps, sizes))


def write_archive(path, total, seed, narrow=False):
    """The archive: its table, then each entry's data after its gap, the gaps holding old data.
    Gives its length."""
    entries = layout(total, seed, narrow)
    head = 4 + 16 * len(entries)
    table = []
    at = head
    for gap, size in entries:
        at += gap
        if len(table) % 7 == 0 and not narrow:
            at = (at + 2047) // 2048 * 2048
        table.append(struct.pack("<iiI", size, at, 0xB000 + len(table)))
        at += size
    block = random.Random(seed).randbytes(MIB)
    with open(path, "wb") as out:
        out.write(struct.pack("<i", len(entries)) + bytes(4 * len(entries)) + b"".join(table))
        written = head
        while written < at:
            piece = block[: min(MIB, at - written)]
            out.write(piece)
            written += len(piece)
        out.flush()
        os.fsync(out.fileno())
    return at


def fresh(original, archive):
    """A copy of the archive, on the disk before the clock starts."""
    archive.unlink(missing_ok=True)
    shutil.copyfile(original, archive)
    descriptor = os.open(archive, os.O_RDONLY)
    os.fsync(descriptor)
    os.close(descriptor)
    os.sync()


def compact(binary, archive, report):
    """One compaction under GNU time: its seconds, its peak resident KiB and the longest wait
    between two progress lines (start and exit count as lines)."""
    command = [GNU_TIME, "-f", "%M", "-o", str(report), str(binary), "--compact",
               "--progress=json", str(archive)]
    start = time.perf_counter()
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as child:
        last = start
        longest = 0.0
        for _ in child.stderr:
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now
        status = child.wait()
    seconds = time.perf_counter() - start
    longest = max(longest, time.perf_counter() - last)
    if status != 0:
        sys.exit(f"arcpatch --compact exited with {status}")
    return seconds, int(report.read_text().split()[-1]), longest


def dd_moved(archive, copy, moved):
    copy.unlink(missing_ok=True)
    start = time.perf_counter()
    subprocess.run(["dd", f"if={archive}", f"of={copy}", "bs=1M", f"count={moved}",
                    "iflag=count_bytes", "conv=fdatasync", "status=none"], check=True)
    return time.perf_counter() - start


def plan(binary, archive):
    done = subprocess.run([str(binary), "--compact", "-n", "--json", str(archive)],
                          capture_output=True, check=True)
    return json.loads(done.stdout)["compaction"]


def entries(path):
    """Each entry's data, by its record, read from the file."""
    with open(path, "rb") as data:
        (count,) = struct.unpack("<i", data.read(4))
        data.seek(4 + 4 * count)
        records = [struct.unpack("<iiI", data.read(12)) for _ in range(count)]
        for size, offset, _ in records:
            data.seek(offset)
            yield data.read(size)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", type=Path, default=REPO / "build/default/arcpatch")
    parser.add_argument("--dir", type=Path, help="where the archives go (default: $TMPDIR)")
    parser.add_argument("--size", type=int, default=1024, help="the archive's MiB")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--narrow", action="store_true",
                        help="gaps smaller than the entries that move past them")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=arguments.dir) as folder:
        folder = Path(folder)
        original = folder / "original.arc"
        length = write_archive(original, arguments.size * MIB, 25, arguments.narrow)
        archive = folder / "game.arc"
        fresh(original, archive)
        planned = plan(arguments.binary, archive)
        moved = planned["bytes_moved"]
        ratios, times, baselines, peaks, waits = [], [], [], [], []
        for turn in range(arguments.runs):
            sides = ["arcpatch", "dd"] if turn % 2 == 0 else ["dd", "arcpatch"]
            for side in sides:
                fresh(original, archive)
                if side == "dd":
                    baselines.append(dd_moved(archive, folder / "copy.bin", moved))
                    continue
                seconds, peak, wait = compact(arguments.binary, archive, folder / "time.txt")
                times.append(seconds)
                peaks.append(peak)
                waits.append(wait)
                if os.path.getsize(archive) != planned["length_after"]:
                    sys.exit("the compacted archive is not as long as the plan said")
                if turn == 0 and list(entries(original)) != list(entries(archive)):
                    sys.exit("the compacted archive's entries differ from the original's")
            ratios.append(times[-1] / baselines[-1])
        ratio = statistics.median(ratios)
        peak = max(peaks) / KIB
        wait = max(waits)
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        count = 16 if arguments.narrow else ENTRIES
        print(f"compaction, {now}: {length / MIB:.0f} MiB archive, {count} entries, "
              f"{planned['bytes_given_back'] / MIB:.0f} MiB given back, {moved / MIB:.0f} MiB "
              f"moved, {len(planned['moved'])} entries moved")
        print(f"  {'narrow gaps' if arguments.narrow else 'spread gaps'}: arcpatch "
              f"{statistics.median(times):.2f} s, dd of the moved bytes "
              f"{statistics.median(baselines):.2f} s: ratio {ratio:.2f} "
              f"(target <= {TARGETS['ratio']})")
        print(f"  peak {peak:.1f} MiB (target <= {TARGETS['peak']}), longest wait between "
              f"progress lines {wait:.2f} s (target <= {TARGETS['progress']})")
        bad = (ratio > TARGETS["ratio"] or peak > TARGETS["peak"]
               or wait > TARGETS["progress"])
        sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
