#!/usr/bin/env python3
"""every_mode.py WORKDIR LIBRARY: runs every mode of the Python module, on the installed
libarcpatch at LIBRARY, on an archive it makes in WORKDIR (an empty folder), written from
docs/library.md alone, and checks what each call gives against the README's account of the
archive and of each mode. Exits 1 on any mismatch, listing them."""

import json
import os
import shutil
import struct
import sys

import arcpatch

ORIGINAL = [b"entry zero text", b"entry one", b"ENIC movie data, forty bytes long ....",
            b"three!"]
OPAQUE = [0xC0DE0000, 0xC0DE0001, 0xC0DE0002, 0xC0DE0003]
# A longer text for entry 1, new movie data of the same size for entry 2, and entry 3's own
# data, which a run that skips unchanged files leaves alone.
NEW_TEXT = b"entry one, now a good deal longer"
NEW_MOVIE = b"ENIC the new movie, just as long ....."
DESCRIPTION = "a longer text, a new movie"
HEADER = 4 + 4 * len(ORIGINAL) + 12 * len(ORIGINAL)

mismatches = []


def check(condition, what):
    if not condition:
        mismatches.append(what)


def offset_of(entry):
    return HEADER + sum(len(data) for data in ORIGINAL[:entry])


def round_up(value):
    return (value + 255) // 256 * 256


def original_archive():
    records = b"".join(struct.pack("<III", len(data), offset_of(entry), OPAQUE[entry])
                       for entry, data in enumerate(ORIGINAL))
    return (struct.pack("<I", len(ORIGINAL)) + b"\x5a" * 4 * len(ORIGINAL) + records
            + b"".join(ORIGINAL))


APPENDED_AT = round_up(len(original_archive()))


def set_record(archive, entry, size, offset):
    at = 4 + 4 * len(ORIGINAL) + 12 * entry
    archive[at:at + 12] = struct.pack("<III", size, offset, OPAQUE[entry])


def patched_archive():
    """What the README says a patch run makes of the original: entry 1's new text at the end on
    the next 256-byte boundary, zero bytes before and after it up to the following boundary;
    entry 2's movie data over its old data."""
    archive = bytearray(original_archive())
    archive += bytes(APPENDED_AT - len(archive)) + NEW_TEXT
    archive += bytes(round_up(len(archive)) - len(archive))
    set_record(archive, 1, len(NEW_TEXT), APPENDED_AT)
    archive[offset_of(2):offset_of(2) + len(NEW_MOVIE)] = NEW_MOVIE
    return bytes(archive)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def expect_bytes(path, expected, what):
    actual = read(path)
    check(actual == expected, f"{what}: {path} is not as expected "
          f"({len(actual)} bytes, expected {len(expected)})")


class Phases:
    """Progress, from the first call to the last."""

    def __init__(self):
        self.phases = []

    def __call__(self, progress):
        self.phases.append(progress.phase)

    def check(self, what):
        check(self.phases[:1] == [arcpatch.Phase.STARTING]
              and self.phases[-1:] == [arcpatch.Phase.DONE],
              f"{what}: progress went {self.phases[:1]} to {self.phases[-1:]}")


def expect_replacements(replacements, what):
    rows = [(r.entry, r.placement, r.offset, r.size, r.old_size) for r in replacements]
    expected = [(1, arcpatch.Placement.APPENDED, APPENDED_AT, len(NEW_TEXT), None),
                (2, arcpatch.Placement.IN_PLACE, offset_of(2), len(NEW_MOVIE), len(ORIGINAL[2]))]
    check([row for row in rows if row[1] != arcpatch.Placement.UNCHANGED] == expected,
          f"{what}: replacements {rows}, expected {expected}")
    appended = [r for r in replacements if r.entry == 1]
    if appended:
        check((appended[0].fill_before, appended[0].fill_after)
              == (APPENDED_AT - len(original_archive()),
                  round_up(APPENDED_AT + len(NEW_TEXT)) - APPENDED_AT - len(NEW_TEXT)),
              f"{what}: entry 1's fills are {appended[0].fill_before}, {appended[0].fill_after}")


def patch_run(paths):
    phases = Phases()
    result = arcpatch.patch(paths["archive"], paths["edits"], skip_unchanged=True, measure=True,
                            progress=phases)
    phases.check("patch")
    check(isinstance(result, arcpatch.PatchResult), f"patch: gave {type(result).__name__}")
    check(result.found == 3 and result.bytes == len(NEW_TEXT) + len(NEW_MOVIE) + len(ORIGINAL[3])
          and result.dry_run is False, f"patch: found {result.found}, bytes {result.bytes}")
    expect_replacements(result.replacements, "patch")
    unchanged = [(r.entry, r.offset) for r in result.replacements
                 if r.placement == arcpatch.Placement.UNCHANGED]
    check(unchanged == [(3, None)], f"patch: unchanged {unchanged}, expected entry 3")
    expect_bytes(paths["archive"], patched_archive(), "patch")


def list_archive(paths):
    listing = arcpatch.list_entries(paths["archive"])
    patched = patched_archive()
    sizes = [len(ORIGINAL[0]), len(NEW_TEXT), len(NEW_MOVIE), len(ORIGINAL[3])]
    offsets = [offset_of(0), APPENDED_AT, offset_of(2), offset_of(3)]
    check(isinstance(listing, arcpatch.ArchiveListing), f"list: gave {type(listing).__name__}")
    check(listing.length == len(patched)
          and listing.unreferenced == len(patched) - HEADER - sum(sizes),
          f"list: length {listing.length}, unreferenced {listing.unreferenced}")
    rows = [(e.index, e.offset, e.size, e.opaque, e.problem) for e in listing.entries]
    expected = [(entry, offsets[entry], sizes[entry], OPAQUE[entry], arcpatch.RecordProblem.SOUND)
                for entry in range(len(ORIGINAL))]
    check(rows == expected, f"list: entries {rows}, expected {expected}")


def extract_all(paths):
    os.mkdir(paths["extracted"])
    result = arcpatch.extract(paths["archive"], paths["extracted"])
    datas = [ORIGINAL[0], NEW_TEXT, NEW_MOVIE, ORIGINAL[3]]
    check(result.count == 4 and result.bytes == sum(len(d) for d in datas),
          f"extract: count {result.count}, bytes {result.bytes}")
    check([(f.entry, f.name) for f in result.files]
          == [(entry, os.path.join(paths["extracted"], f"{entry:05d}.raw")) for entry in range(4)],
          f"extract: files {[(f.entry, f.name) for f in result.files]}")
    for entry, data in enumerate(datas):
        expect_bytes(os.path.join(paths["extracted"], f"{entry:05d}.raw"), data, "extract")
    try:
        arcpatch.extract(paths["archive"], paths["extracted"], entries=[4])
        check(False, "extract of entry 4 of 4 raised nothing")
    except arcpatch.BadRequest as error:
        check(error.status == arcpatch.USAGE == 2
              and error.kind == arcpatch.FailureKind.BAD_REQUEST,
              f"extract of entry 4 of 4: status {error.status}, kind {error.kind}")


def undo_run(paths):
    dry = arcpatch.undo(paths["archive"], dry_run=True)
    expect_bytes(paths["archive"], patched_archive(), "undo, dry run")
    done = arcpatch.undo(paths["archive"])
    for what, result in (("undo, dry run", dry), ("undo", done)):
        check(result.length_before == len(patched_archive())
              and result.length_after == len(original_archive()) and result.places > 0,
              f"{what}: {result.length_before} -> {result.length_after}, {result.places} places")
    expect_bytes(paths["archive"], original_archive(), "undo")


def make_patch(paths):
    made = arcpatch.make_patch(paths["patch"], paths["archive"], paths["edits"],
                               description=DESCRIPTION)
    expect_bytes(paths["archive"], original_archive(), "make patch leaves the archive alone")
    check(made.found == 3, f"make patch: found {made.found}")
    check([(a.entry, a.name, a.in_place) for a in made.added]
          == [(1, os.path.join(paths["edits"], "00001.raw"), False),
              (2, os.path.join(paths["edits"], "00002.raw"), True)],
          f"make patch: added {made.added}")
    check([a.entry for a in made.left_out] == [3], f"make patch: left out {made.left_out}")
    check(made.entries == 2 and made.size == len(read(paths["patch"])),
          f"make patch: {made.entries} entries, {made.size} bytes")


def list_patch(paths):
    listing = arcpatch.list_entries(paths["patch"])
    check(isinstance(listing, arcpatch.PatchListing), f"list patch: gave {type(listing).__name__}")
    check(listing.made_for == "game.arc" and listing.archive_entries == 4
          and listing.description == DESCRIPTION and listing.length == len(read(paths["patch"]))
          and len(listing.digest) == 16 and listing.carries_overwritten_data is False
          and listing.made_by.endswith(arcpatch.version()),
          f"list patch: {listing}")
    rows = [(e.index, e.old_size, e.new_size, e.old_offset, e.in_place) for e in listing.entries]
    expected = [(1, len(ORIGINAL[1]), len(NEW_TEXT), offset_of(1), False),
                (2, len(ORIGINAL[2]), len(NEW_MOVIE), offset_of(2), True)]
    check(rows == expected, f"list patch: entries {rows}, expected {expected}")


def expect_verdicts(verdicts, verdict, words, what):
    rows = [(v.entry, v.verdict, v.words, v.reason) for v in verdicts]
    check(rows == [(1, verdict, words, None), (2, verdict, words, None)],
          f"{what}: verdicts {rows}")


def apply_patch(paths):
    write(paths["copy"], original_archive())
    dry = arcpatch.apply(paths["patch"], paths["copy"], dry_run=True)
    expect_verdicts(dry.verdicts, arcpatch.Verdict.APPLY, "apply", "apply, dry run")
    check(dry.other_archive is None and not dry.nothing_to_apply, "apply, dry run: other archive")
    expect_bytes(paths["copy"], original_archive(), "apply, dry run")
    phases = Phases()
    done = arcpatch.apply(paths["patch"], paths["copy"], progress=phases, document=True)
    phases.check("apply")
    expect_verdicts(done.verdicts, arcpatch.Verdict.APPLY, "apply", "apply")
    check([v.size for v in done.verdicts] == [len(ORIGINAL[1]), len(ORIGINAL[2])],
          f"apply: verdict sizes {[v.size for v in done.verdicts]}")
    expect_replacements(done.replacements, "apply")
    document = json.loads(done.document)
    check(document.get("mode") == "apply" and document.get("ok") is True,
          f"apply: document {done.document}")
    expect_bytes(paths["copy"], patched_archive(), "apply")
    again = arcpatch.apply(paths["patch"], paths["copy"])
    check(again.nothing_to_apply, "apply a second time: not nothing to apply")
    expect_verdicts(again.verdicts, arcpatch.Verdict.ALREADY_APPLIED, "already applied",
                    "apply a second time")
    expect_bytes(paths["copy"], patched_archive(), "apply a second time")


def revert_patch(paths):
    # The appended text ends the archive: it goes, with the zero bytes around it.
    result = arcpatch.revert(paths["patch"], paths["copy"])
    expect_verdicts(result.verdicts, arcpatch.Verdict.REVERT, "revert", "revert")
    check(list(result.restored) == [1, 2], f"revert: restored {result.restored}")
    check(result.cut_to == len(original_archive()) and result.unreferenced_entries == 0,
          f"revert: cut to {result.cut_to}, {result.unreferenced_entries} entries left "
          "unreferenced")
    expect_bytes(paths["copy"], original_archive(), "revert")


def apply_refused(paths):
    other = bytearray(original_archive())
    other[offset_of(1):offset_of(1) + 9] = b"ENTRY ONE"
    write(paths["other"], bytes(other))
    try:
        arcpatch.apply(paths["patch"], paths["other"], document=True)
        check(False, "apply to another archive raised nothing")
    except arcpatch.Refused as error:
        check(error.status == arcpatch.REFUSED == 1 and error.kind == arcpatch.FailureKind.REFUSED,
              f"apply to another archive: status {error.status}, kind {error.kind}")
        check(error.file == paths["patch"] and error.message and not error.damage
              and not error.stop and error.entries == (1,),
              f"apply to another archive: file {error.file!r}, message {error.message!r}, "
              f"damage {error.damage!r}, stop {error.stop!r}, entries {error.entries!r}")
        check(str(error) == f"arcpatch: {error.file}: {error.message}",
              f"apply to another archive: str() is {str(error)!r}")
        rows = [(v.entry, v.verdict, v.words, v.size) for v in error.result.verdicts]
        check(rows == [(1, arcpatch.Verdict.DOES_NOT_MATCH, "does not match", len(ORIGINAL[1])),
                       (2, arcpatch.Verdict.APPLY, "apply", len(ORIGINAL[2]))],
              f"apply to another archive: verdicts {rows}")
        check(bool(error.result.verdicts[0].reason), "apply to another archive: no reason")
        check(json.loads(error.document).get("status") == 1,
              f"apply to another archive: document {error.document}")
    expect_bytes(paths["other"], bytes(other), "apply to another archive")



def expect_matches(archive, manifest, what):
    result = arcpatch.verify(manifest, archive)
    check(result.matches and not result.differing and result.entries == len(ORIGINAL),
          f"{what}: matches {result.matches}, differing {result.differing}, "
          f"{result.entries} entries")


def expect_status(paths, archive, state, words, what):
    result = arcpatch.status(paths["patch"], archive)
    rows = [(p.state, p.words, p.entries) for p in result.patches]
    check(rows == [(state, words, 2)], f"{what}: {rows}")


def manifest_and_status(paths):
    # The original archive is the release its manifest names; the reverted copy holds none of
    # the patch.
    made = arcpatch.make_manifest(paths["manifest"], paths["archive"])
    check(made.entries == len(ORIGINAL) and made.size > 0,
          f"make manifest: {made.entries} entries, {made.size} bytes")
    expect_matches(paths["archive"], paths["manifest"], "verify")
    expect_status(paths, paths["copy"], arcpatch.PatchState.NOT_APPLIED, "not applied", "status")


def compact_patched(paths):
    # The patched archive holds entry 1's old text and the zero bytes before its new one, which
    # no record points to: the compaction gives them back, and the manifest made before it still
    # matches, as the patch's status still says applied.
    patched = patched_archive()
    write(paths["spare"], patched)
    arcpatch.make_manifest(paths["spare_manifest"], paths["spare"])
    result = arcpatch.compact(paths["spare"])
    check(result.length_before == len(patched) and result.length_after < len(patched)
          and result.bytes_given_back == len(patched) - result.length_after and result.moved,
          f"compact: {result.length_before} to {result.length_after} bytes, "
          f"{result.bytes_given_back} given back, moved {result.moved}")
    check(len(read(paths["spare"])) == result.length_after,
          f"compact: the archive is {len(read(paths['spare']))} bytes")
    expect_matches(paths["spare"], paths["spare_manifest"], "verify after compact")
    expect_status(paths, paths["spare"], arcpatch.PatchState.APPLIED, "applied",
                  "status after compact")


def loaded_as(library):
    """A path as the file it names; a bare name (the system's loader finds it) as it is."""
    return os.path.realpath(library) if os.sep in library else library


def main(workdir, library):
    check(loaded_as(arcpatch.library_path) == loaded_as(library),
          f"the module loaded {arcpatch.library_path}, not {library}")
    check(arcpatch.abi_version() == 1, f"ABI version {arcpatch.abi_version()}")
    paths = {name: os.path.join(workdir, file) for name, file in (
        ("archive", "game.arc"), ("edits", "edits"), ("extracted", "extracted"),
        ("patch", "edits.arcpatch"), ("copy", "copy.arc"), ("other", "other.arc"),
        ("manifest", "game.apm"), ("spare", "spare.arc"), ("spare_manifest", "spare.apm"))}
    write(paths["archive"], original_archive())
    os.mkdir(paths["edits"])
    for name, data in (("00001.raw", NEW_TEXT), ("00002.raw", NEW_MOVIE),
                       ("00003.raw", ORIGINAL[3])):
        write(os.path.join(paths["edits"], name), data)
    for step in (patch_run, list_archive, extract_all, undo_run, make_patch, list_patch,
                 apply_patch, revert_patch, apply_refused, manifest_and_status, compact_patched):
        try:
            step(paths)
        except arcpatch.Error as error:
            check(False, f"{step.__name__}: raised {type(error).__name__}: {error}")
    for mismatch in mismatches:
        print(f"every_mode.py: {mismatch}", file=sys.stderr)
    if mismatches:
        sys.exit(1)
    print(f"every_mode.py: every mode as the docs say (libarcpatch {arcpatch.version()})")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: every_mode.py WORKDIR LIBRARY")
    main(sys.argv[1], sys.argv[2])
