"""Checks that a patched archive holds what the benchmark's replacements should have made of it,
so that a fast but wrong run cannot pass unnoticed."""

import filecmp
import os
import struct

from scenarios import ALIGN, CHUNK


def same_bytes(archive, offset, path):
    with open(path, "rb") as source:
        archive.seek(offset)
        while chunk := source.read(CHUNK):
            if archive.read(len(chunk)) != chunk:
                return False
    return True


def records(archive, count):
    archive.seek(4 + 4 * count)
    table = archive.read(12 * count)
    return [struct.unpack_from("<iiI", table, 12 * i) for i in range(count)]


def extraction_problems(scenario):
    """What is wrong with the extracted files: each must hold its entry's bytes, and nothing
    else may be in the folder."""
    found = []
    with open(scenario.original, "rb") as original:
        for index, (size, offset, _) in enumerate(records(original, scenario.entry_count)):
            path = scenario.extracted / f"{index:05d}.raw"
            if not path.is_file() or path.stat().st_size != size or \
                    not same_bytes(original, offset, path):
                found.append(f"{path.name} does not hold entry {index}'s data")
    names = {path.name for path in scenario.extracted.iterdir()}
    if len(names) != scenario.entry_count:
        found.append(f"the folder holds {len(names)} files, not {scenario.entry_count}")
    return found


def unchanged_problems(scenario):
    """A run that finds every replacement unchanged must write nothing at all."""
    found = []
    if not filecmp.cmp(scenario.original, scenario.archive, shallow=False):
        found.append("the archive changed")
    if os.stat(scenario.archive).st_mtime_ns != scenario.restored_mtime:
        found.append("the archive's modification time changed")
    journal = scenario.archive.with_name(scenario.archive.name + ".arcpatch-journal")
    if journal.exists():
        found.append(f"{journal.name} was made")
    return found


def problems(scenario):
    """What is wrong with the patched archive, as lines; empty when it is right."""
    if scenario.verify:
        return [] if scenario.archive.read_bytes() == scenario.original.read_bytes() else [
            "the archive changed"]
    if scenario.extract:
        return extraction_problems(scenario)
    if scenario.unchanged:
        return unchanged_problems(scenario)
    with open(scenario.original, "rb") as original, open(scenario.archive, "rb") as patched:
        count = scenario.entry_count
        head = 4 + 4 * count
        if original.read(head) != patched.read(head):
            return ["the entry count or the skip block changed"]
        before, after = records(original, count), records(patched, count)
        found = []
        end = original.seek(0, 2)
        for index, (old, new) in enumerate(zip(before, after)):
            length = scenario.replacements.get(index)
            name = f"{index:05d}.raw"
            if length is None:
                if new != old:
                    found.append(f"entry {index} changed without a replacement")
                continue
            if new[0] != length or new[2] != old[2]:
                found.append(f"entry {index}: record {new}, expected size {length}")
            elif index == scenario.movie_index:
                if new[1] != old[1] or not same_bytes(patched, new[1], scenario.edits / name):
                    found.append(f"entry {index}: movie data not in place")
            else:
                start = -(-end // ALIGN) * ALIGN
                patched.seek(end)
                if new[1] != start or patched.read(start - end) != bytes(start - end):
                    found.append(f"entry {index}: not appended at {start} after zero bytes")
                elif not same_bytes(patched, start, scenario.edits / name):
                    found.append(f"entry {index}: appended data differs from {name}")
                end = start + length
        final = -(-end // ALIGN) * ALIGN if scenario.movie_index is None else end
        patched.seek(end)
        if patched.read() != bytes(final - end):
            found.append(f"the archive should end with zero bytes at {final}")
        return found
