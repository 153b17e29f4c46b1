#!/usr/bin/env python3
"""The "translation" scenario: an archive of texts, images, sounds and a movie, of which a
translation group rewrote most texts in another language, retouched some images and re-encoded
a stretch of the movie. Measures the patch that `arcpatch --make-patch` makes from the edits
against `xdelta3 -e -9 -s` of the whole archive before and after: the patch's size, the time to
make it and arcpatch's peak memory; then `arcpatch --apply` of it to a copy of the archive
against `xdelta3 -d` of the delta plus `sync -d` of its output: the time and the peak memory.
Then a second release of the archive, whose old data differs in 5 % of the edited entries: the
patch made for both releases against the patch for one, and its apply to the second release
against a patch run of the edits there. Last, a movie re-encoded whole (as when subtitles are
burnt in): the patch's size, by default and with --revertible, against the new data coded alone
with `zstd -9 --long` and against xdelta3."""

import argparse
import datetime
import itertools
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
MARKER = b"ENIC"
ALIGN = 256
KIB = 1 << 10
MIB = 1 << 20
TEXTS, IMAGES, SOUNDS = 2000, 600, 60
MOVIE_SIZE = 8 * MIB
# patch size / xdelta3's, make time / xdelta3's encode time, apply time / xdelta3's decode and
# sync, apply peak memory in MiB
TARGETS = {"size": 0.6, "time": 1.0, "apply": 0.5, "apply_peak": 64}
# patch size of a movie re-encoded whole / its new data coded alone
REENCODED_TARGET = 1.02
# the patch for two releases that differ in 5 % of the edited entries / the patch for one
RELEASES_TARGET = 1.1
RELEASES_DIFFER = 0.05


class Language:
    """Words made of syllables, drawn with a Zipf-like law, as the words of a language are."""

    def __init__(self, rng, syllables, words):
        self.rng = rng
        self.words = ["".join(rng.choice(syllables) for _ in range(rng.randrange(1, 5)))
                      for _ in range(words)]
        self.cumulative = list(itertools.accumulate(1 / (rank + 1) for rank in range(words)))

    def sentence(self):
        count = self.rng.randrange(4, 18)
        words = self.rng.choices(self.words, cum_weights=self.cumulative, k=count)
        return " ".join(words).capitalize() + self.rng.choice([".", ".", ".", "!", "?", "..."])


def text_entry(language, rng, index, size):
    """A dialogue script of about `size` bytes: numbered lines with speakers and markup."""
    lines, length = [], 0
    line = 0
    while length < size:
        speaker = rng.choice(["NARRATOR", "HERO", "MAYOR", "KNIGHT", "WITCH", "GUARD"])
        text = " ".join(language.sentence() for _ in range(rng.randrange(1, 4)))
        entry = f'<line id="{index:05d}-{line:03d}" speaker="{speaker}">{text}</line>\r\n'
        lines.append(entry)
        length += len(entry)
        line += 1
    return "".join(lines).encode()[:size]


# Adds a constant to every byte: SHIFT[k] turns a row of pixels k steps brighter.
SHIFT = [bytes((value + k) & 0xFF for value in range(256)) for k in range(256)]
ROW = 1024  # 256 RGBA pixels


def smooth_image(rng, size):
    """Raw RGBA pixels of soft gradients with a little grain: each row is one of a few grainy
    copies of a gradient across, brightened down the image."""
    across = [rng.uniform(-0.6, 0.6) for _ in range(4)]
    base = [rng.randrange(256) for _ in range(4)]
    row = bytes(int(base[at % 4] + across[at % 4] * (at // 4)) & 0xFF for at in range(ROW))
    grainy = [bytes((value + (grain & 3)) & 0xFF for value, grain in zip(row, rng.randbytes(ROW)))
              for _ in range(16)]
    down = rng.uniform(-0.5, 0.5)
    rows = (grainy[rng.randrange(16)].translate(SHIFT[int(down * y) & 0xFF])
            for y in range(-(-size // ROW)))
    return b"".join(rows)[:size]


def retouched(rng, image):
    """The image with a tenth of its bytes, in one stretch, painted over."""
    length = len(image) // 10
    start = rng.randrange(len(image) - length) & ~3
    patch = smooth_image(rng, length)
    return image[:start] + patch + image[start + length:]


def plain(data):
    """Data that a patch run takes for no movie."""
    return data.replace(MARKER, b"ENIX")


def make_entries(rng):
    """(kind, old data, new data or None) for each entry, in archive order."""
    first = Language(rng, ["ka", "to", "ri", "me", "su", "na", "ho", "ki", "ta", "no", "a", "o"],
                     3000)
    second = Language(rng, ["sch", "ein", "ung", "er", "ach", "ist", "der", "ver", "ge", "lich",
                            "au", "e"], 3000)
    entries = []
    for index in range(TEXTS):
        size = rng.randrange(KIB // 2, 8 * KIB + 1)
        old = plain(text_entry(first, rng, index, size))
        new = None
        if rng.random() < 0.75:
            new = plain(text_entry(second, rng, index, int(size * rng.uniform(1.0, 1.3))))
        entries.append(("text", old, new))
    for _ in range(IMAGES):
        old = plain(smooth_image(rng, rng.randrange(64, 257) * KIB))
        new = plain(retouched(rng, old)) if rng.random() < 0.08 else None
        entries.append(("image", old, new))
    for _ in range(SOUNDS):
        entries.append(("sound", plain(rng.randbytes(rng.randrange(100, 601) * KIB)), None))
    movie = MARKER + plain(rng.randbytes(MOVIE_SIZE - len(MARKER)))
    start = rng.randrange(len(movie) - len(movie) // 10)
    encoded = movie[:start] + plain(rng.randbytes(len(movie) // 10)) + movie[start +
                                                                            len(movie) // 10:]
    entries.append(("movie", movie, encoded))
    rng.shuffle(entries)
    return entries


def write_archive(path, entries):
    count = len(entries)
    out = open(path, "wb")
    out.write(struct.pack("<i", count))
    out.write(random.Random(7).randbytes(4 * count))
    offsets, position = [], 4 + 16 * count
    for _, old, _ in entries:
        position = -(-position // ALIGN) * ALIGN
        offsets.append(position)
        position += len(old)
    out.write(b"".join(struct.pack("<iiI", len(old), offset, 0x5EED0000 + index)
                       for index, ((_, old, _), offset) in enumerate(zip(entries, offsets))))
    for (_, old, _), offset in zip(entries, offsets):
        out.write(bytes(offset - out.tell()))
        out.write(old)
    out.close()


def make(root, seed):
    """Writes before.arc, the edits and after.arc (made by a patch run) under `root`."""
    entries = make_entries(random.Random(seed))
    write_archive(root / "before.arc", entries)
    edits = root / "edits"
    edits.mkdir()
    for index, (_, _, new) in enumerate(entries):
        if new is not None:
            (edits / f"{index:05d}.raw").write_bytes(new)
    return entries


def run(command, directory=None):
    """Seconds of one run of `command`, which must succeed."""
    start = time.perf_counter()
    finished = subprocess.run(command, cwd=directory, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if finished.returncode != 0:
        sys.exit(f"{command[0]} exited with {finished.returncode}: "
                 f"{finished.stderr.decode(errors='replace').strip()}")
    return seconds


def peak_mib(command):
    with tempfile.NamedTemporaryFile() as report:
        run([GNU_TIME, "-f", "%M", "-o", report.name, *command])
        return int(Path(report.name).read_text().split()[-1]) / 1024


def describe(entries, root):
    edited = {kind: 0 for kind in ("text", "image", "sound", "movie")}
    edited_bytes = 0
    for kind, _, new in entries:
        if new is not None:
            edited[kind] += 1
            edited_bytes += len(new)
    size = (root / "before.arc").stat().st_size
    print(f"archive: {len(entries):,} entries, {size / 1e6:.1f} MB; edited: {edited['text']} "
          f"texts, {edited['image']} images, {edited['movie']} movie "
          f"({edited_bytes / 1e6:.1f} MB of new data)")


def measure(binary, root, runs):
    patch, delta = root / "edits.arcpatch", root / "edits.xdelta"
    make_patch = [str(binary), "--make-patch", str(patch), "--force", "-C", str(root / "edits"),
                  str(root / "before.arc")]
    xdelta = ["xdelta3", "-e", "-9", "-f", "-s", str(root / "before.arc"), str(root / "after.arc"),
              str(delta)]
    seconds = {"arcpatch": [], "xdelta3": []}
    for turn in range(runs):
        order = ["arcpatch", "xdelta3"] if turn % 2 == 0 else ["xdelta3", "arcpatch"]
        for name in order:
            seconds[name].append(run(make_patch if name == "arcpatch" else xdelta))
    peak = peak_mib(make_patch)
    return patch.stat().st_size, delta.stat().st_size, seconds, peak


def fresh_copy(root):
    """A copy of before.arc to apply to, on the disk before the timing starts, with no journal
    or output of an earlier run beside it."""
    for name in ("target.arc", "target.arc.arcpatch-journal", "decoded.arc"):
        (root / name).unlink(missing_ok=True)
    shutil.copyfile(root / "before.arc", root / "target.arc")
    os.sync()


def measure_apply(binary, root, runs):
    patch, delta = root / "edits.arcpatch", root / "edits.xdelta"
    apply = [str(binary), "--apply", str(patch), str(root / "target.arc")]
    decode = ["xdelta3", "-d", "-f", "-s", str(root / "before.arc"), str(delta),
              str(root / "decoded.arc")]
    seconds = {"arcpatch": [], "xdelta3": []}
    for turn in range(runs):
        order = ["arcpatch", "xdelta3"] if turn % 2 == 0 else ["xdelta3", "arcpatch"]
        for name in order:
            fresh_copy(root)
            if name == "arcpatch":
                seconds[name].append(run(apply))
                if (root / "target.arc").read_bytes() != (root / "after.arc").read_bytes():
                    sys.exit("the applied archive differs from the run from files")
            else:
                seconds[name].append(run(decode) + run(["sync", "-d", str(root / "decoded.arc")]))
    fresh_copy(root)
    return seconds, peak_mib(apply)


def report_apply(seconds, peak):
    ratio = statistics.median(a / b for a, b in zip(seconds["arcpatch"], seconds["xdelta3"]))
    applied, decoded = (statistics.median(seconds[name]) for name in ("arcpatch", "xdelta3"))
    verdict = "met" if ratio <= TARGETS["apply"] else "MISSED"
    print(f"{'apply / decode+sync':<18} {applied:>10.2f} s {decoded:>10.2f} s {ratio:>6.2f}  "
          f"<= {TARGETS['apply']} {verdict}")
    verdict = "met" if peak <= TARGETS["apply_peak"] else "MISSED"
    print(f"--apply peak memory: {peak:.1f} MiB (<= {TARGETS['apply_peak']} MiB {verdict})")


def report(sizes, seconds, peak):
    patch, delta = sizes
    size_ratio = patch / delta
    time_ratio = statistics.median(a / b for a, b in zip(seconds["arcpatch"], seconds["xdelta3"]))
    made, encoded = (statistics.median(seconds[name]) for name in ("arcpatch", "xdelta3"))
    print(f"{'measure':<18} {'arcpatch':>12} {'xdelta3 -9':>12} {'ratio':>6}  target")
    rows = [("patch size", f"{patch:,} B", f"{delta:,} B", size_ratio, TARGETS["size"]),
            ("make / encode", f"{made:.2f} s", f"{encoded:.2f} s", time_ratio, TARGETS["time"])]
    for name, mine, theirs, ratio, target in rows:
        verdict = "met" if ratio <= target else "MISSED"
        print(f"{name:<18} {mine:>12} {theirs:>12} {ratio:>6.2f}  <= {target} {verdict}")
    print(f"--make-patch peak memory: {peak:.1f} MiB")


def other_release(rng, entries):
    """The entries of a second release: 5 % of the edited entries hold other old data there,
    drawn at random (a text rewritten in its own language, an image or the movie retouched
    elsewhere). Gives them and how many of each kind differ."""
    language = Language(rng, ["ka", "to", "ri", "me", "su", "na", "ho", "ki", "ta", "no", "a",
                              "o"], 3000)
    edited = [index for index, (_, _, new) in enumerate(entries) if new is not None]
    differ = set(rng.sample(edited, round(len(edited) * RELEASES_DIFFER)))
    counts = {}
    other = []
    for index, (kind, old, new) in enumerate(entries):
        if index in differ:
            counts[kind] = counts.get(kind, 0) + 1
            old = (plain(text_entry(language, rng, index, len(old))) if kind == "text"
                   else plain(retouched(rng, old)))
        other.append((kind, old, new))
    return other, counts


def measure_releases(binary, root, entries):
    """The sizes of the patch for before.arc alone and for before.arc and other.arc, and that the
    second applies to other.arc as a patch run of the edits there does."""
    other, counts = other_release(random.Random(11), entries)
    write_archive(root / "other.arc", other)
    one, both = root / "one.arcpatch", root / "both.arcpatch"
    edits = str(root / "edits")
    run([str(binary), "--make-patch", str(one), "-C", edits, str(root / "before.arc")])
    run([str(binary), "--make-patch", str(both), "--release=other=" + str(root / "other.arc"),
         "-C", edits, str(root / "before.arc")])
    for name in ("applied.arc", "patched.arc"):
        shutil.copyfile(root / "other.arc", root / name)
    run([str(binary), "--apply", str(both), str(root / "applied.arc")])
    run([str(binary), "--no-journal", "-C", edits, str(root / "patched.arc")])
    if (root / "applied.arc").read_bytes() != (root / "patched.arc").read_bytes():
        sys.exit("the patch for two releases, applied to the second, differs from the run there")
    sizes = (one.stat().st_size, both.stat().st_size)
    for name in ("one.arcpatch", "both.arcpatch", "other.arc", "applied.arc", "patched.arc"):
        (root / name).unlink(missing_ok=True)
    return sizes, counts


def report_releases(sizes, counts):
    one, both = sizes
    ratio = both / one
    verdict = "met" if ratio <= RELEASES_TARGET else "MISSED"
    differ = ", ".join(f"{count} {kind}{'s' if count > 1 else ''}"
                       for kind, count in sorted(counts.items()))
    print(f"two releases ({differ} of the edited entries differ): patch {both:,} B, for one "
          f"{one:,} B, {ratio:.3f}  <= {RELEASES_TARGET} {verdict}")


def measure_reencoded(binary, root, mib):
    """The sizes of the patches of one movie re-encoded whole, by default and with --revertible,
    of the new data coded alone, and of xdelta3's delta of the two archives."""
    folder = root / "reencoded"
    folder.mkdir()
    rng = random.Random(5)
    size = mib * MIB
    old, new = (MARKER + plain(rng.randbytes(size - len(MARKER))) for _ in range(2))
    write_archive(folder / "before.arc", [("text", plain(b"intro " * 200), None),
                                          ("movie", old, new)])
    edits = folder / "edits"
    edits.mkdir()
    (edits / "00001.raw").write_bytes(new)
    sizes = {}
    for name, options in (("default", []), ("revertible", ["--revertible"])):
        patch = folder / f"{name}.arcpatch"
        run([str(binary), "--make-patch", str(patch), *options, "-C", str(edits),
             str(folder / "before.arc")])
        sizes[name] = patch.stat().st_size
    coded = folder / "new.zst"
    run(["zstd", "-q", "-9", "--long=27", "-f", "-o", str(coded), str(edits / "00001.raw")])
    sizes["coded"] = coded.stat().st_size
    shutil.copyfile(folder / "before.arc", folder / "after.arc")
    run([str(binary), "--no-journal", "-C", str(edits), str(folder / "after.arc")])
    run(["xdelta3", "-e", "-9", "-f", "-s", str(folder / "before.arc"), str(folder / "after.arc"),
         str(folder / "delta")])
    sizes["xdelta3"] = (folder / "delta").stat().st_size
    shutil.rmtree(folder)
    return sizes


def report_reencoded(mib, sizes):
    print(f"a {mib} MiB movie re-encoded whole: new data coded alone (zstd -9 --long) "
          f"{sizes['coded']:,} B, xdelta3 -9 {sizes['xdelta3']:,} B")
    for name in ("default", "revertible"):
        ratio = sizes[name] / sizes["coded"]
        verdict = "" if name == "revertible" else (
            f"  <= {REENCODED_TARGET} {'met' if ratio <= REENCODED_TARGET else 'MISSED'}")
        print(f"  patch, {name:<10} {sizes[name]:>13,} B  {ratio:.3f} of the new data, "
              f"{sizes[name] / sizes['xdelta3']:.3f} of xdelta3{verdict}")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each side (3)")
    parser.add_argument("--seed", type=int, default=17, help="of the scenario's data (17)")
    parser.add_argument("--arcpatch", type=Path, default=REPO / "build/default/arcpatch",
                        help="the binary (build/default/arcpatch)")
    parser.add_argument("--dir", type=Path, help="where to make the data (a new temporary "
                        "directory, removed afterwards)")
    parser.add_argument("--keep", action="store_true", help="leave the data in place")
    parser.add_argument("--movie-mib", type=int, default=64,
                        help="the size of the movie re-encoded whole, in MiB (64)")
    arguments = parser.parse_args()
    if arguments.runs < 1:
        parser.error("--runs needs at least 1")
    return arguments


def main():
    arguments = parse_arguments()
    if not arguments.arcpatch.is_file():
        sys.exit(f"{arguments.arcpatch} is missing: build it with cmake --workflow --preset "
                 "default")
    for tool in ("xdelta3", "zstd", GNU_TIME):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: tools/install-deps bench installs xdelta3 and zstd, "
                     "and Debian's time package GNU time")
    root = Path(tempfile.mkdtemp(prefix="arcpatch-translation-", dir=arguments.dir))
    try:
        entries = make(root, arguments.seed)
        shutil.copyfile(root / "before.arc", root / "after.arc")
        run([str(arguments.arcpatch), "--no-journal", "-C", str(root / "edits"),
             str(root / "after.arc")])
        os.sync()
        cores = len(os.sched_getaffinity(0))
        print(f"{datetime.datetime.now():%Y-%m-%d %H:%M}, {cores} cores, {arguments.runs} "
              f"run{'' if arguments.runs == 1 else 's'} of each side")
        describe(entries, root)
        patch, delta, seconds, peak = measure(arguments.arcpatch, root, arguments.runs)
        report((patch, delta), seconds, peak)
        report_apply(*measure_apply(arguments.arcpatch, root, arguments.runs))
        report_releases(*measure_releases(arguments.arcpatch, root, entries))
        report_reencoded(arguments.movie_mib,
                         measure_reencoded(arguments.arcpatch, root, arguments.movie_mib))
    finally:
        if arguments.keep:
            print(f"data left in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
