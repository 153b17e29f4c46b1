"""arcpatch: put edited files back into an indexed archive, in place, and make, apply and
revert patch files of such edits, from Python.

A pure Python module over libarcpatch's C API (arcpatch.h), through ctypes. It loads the
library from the path in the environment variable ARCPATCH_LIBRARY, else from beside this
module, else from the system (ctypes.util.find_library, then libarcpatch.so.1 or arcpatch.dll),
and refuses to import one whose ABI version is not the one it is written for.

One call per mode; each gives a data class of what it did, or raises arcpatch.Error:

    patch(archive, directory=None, ...)        the replacement files (00042.raw) go in
    list_entries(path)                         an archive's table, or a patch file's summary
    extract(archive, directory=None, entries)  entries written out as replacement files
    undo(archive)                              the last run taken back
    make_patch(patch, archive, directory=None) a patch file of the changed replacements
    apply(patch, archive)                      a patch file put in, or refused whole
    revert(patch, archive)                     a patch file taken back out, or refused
    make_manifest(manifest, archive)           a manifest: each entry's size and digest
    verify(manifests, archive)                 the archive against releases, or refused
    status(patches, archive)                   which patches are on the archive
    compact(archive, output=None)              the data moved to the start, the rest cut off

Paths are str, bytes or os.PathLike. Every call takes, by keyword:

    progress=callable(Progress)   where the call has got to, each time that changes
    events=callable(Event)        each event of the mode; a true return stops the call where
                                  the event's kind allows it (ARCHIVE_OPENED, BEFORE_COMMIT,
                                  FILE_EXISTS, PATCH_WRITTEN, MANIFEST_WRITTEN, UNDO_PLANNED,
                                  COMPACTION_PLANNED)
    cancel=callable()             asked where the call can still stop; a true return (or a
                                  positive number N) stops it: Stopped, with stop N
    document=True                 the result's `document` is the JSON document of the call,
                                  as the command line's --json writes it

A Ctrl-C during a call stops it where the library can stop, and the KeyboardInterrupt is
raised once the library has returned, with the archive as it was (or, past the point where the
call can stop, as the call completed it). An exception raised inside a callback stops the call
in the same way and is raised once the library has returned. Each carries a note of how the
call ended (add_note).

Failures raise Error or one of its subclasses, Refused, BadRequest, MayDiffer, Stopped and
OutOfMemory, whose str() is the command line's line "arcpatch: <file>: <message>"; they carry
status, kind, file, message, damage, stop, entries, and the call's result as far as it got.
"""

import operator

from . import _call, _collect, _native
from ._types import (DONE, MAY_DIFFER, REFUSED, STOPPED, USAGE, ApplyResult, ArchiveListing,
                     CallResult, CompactResult, DifferingEntry, Entry, EntryState,
                     EntryStatus, EntryVerdict, Event, EventKind, ExtractedFile, ExtractResult,
                     FailureKind, MakeManifestResult, MakePatchResult, Mode, MovedEntry,
                     OtherArchive, PatchAddition, PatchEntry, PatchListing, PatchResult,
                     PatchState, PatchStatus, Phase, Placement, Progress, RecordProblem, Recovery,
                     Release, ReleaseComparison, Replacement, RevertResult, StatusResult,
                     UndoResult, Verdict, VerifyResult)
from .errors import BadRequest, Error, MayDiffer, OutOfMemory, Refused, Stopped

__all__ = [
    "version", "abi_version", "library_path", "patch", "list_entries", "extract", "undo",
    "make_patch", "apply", "revert", "make_manifest", "verify", "status", "compact",
    "Error", "Refused", "BadRequest", "MayDiffer", "Stopped", "OutOfMemory",
    "CallResult", "PatchResult", "Replacement", "Placement", "ArchiveListing", "Entry",
    "PatchListing", "PatchEntry", "ExtractResult", "ExtractedFile", "UndoResult",
    "MakePatchResult", "PatchAddition", "Release", "ApplyResult", "RevertResult", "EntryVerdict",
    "CompactResult", "MovedEntry",
    "OtherArchive", "Event", "EventKind", "Progress", "Phase", "Recovery", "Verdict",
    "RecordProblem", "FailureKind", "Mode", "MakeManifestResult", "VerifyResult",
    "ReleaseComparison", "DifferingEntry", "StatusResult", "PatchStatus", "EntryStatus",
    "EntryState", "PatchState", "DONE", "REFUSED", "USAGE", "MAY_DIFFER", "STOPPED",
]

_path = _native.encode_path

#: The path the library was loaded from.
library_path = _native.library_path


def version():
    """The library's version, as `arcpatch --version` gives it ("0.1.0")."""
    return _native.decode(_native.library.arcpatch_version())


def abi_version():
    """The library's ABI version, which its SONAME carries (libarcpatch.so.1)."""
    return _native.library.arcpatch_abi_version()


def _switch(name, value):
    """An option that is on or off: a bool, or an int for its truth. Anything else is a
    TypeError rather than a guess: Python holds "no" true, and the C int would take 0.5 as 0
    and 2**32 as 0, a real run where a dry run was asked."""
    if isinstance(value, bool):
        return value
    try:
        return operator.index(value) != 0
    except TypeError:
        raise TypeError(f"arcpatch: {name} must be True or False, not {value!r}") from None


def _switches(**given):
    return [(f"set_{name}", int(_switch(name, value))) for name, value in given.items()]


def _common(archive, directory=None, patch=None, document=False):
    settings = [("set_archive", _path(archive))]
    if directory is not None:
        settings.append(("set_directory", _path(directory)))
    if patch is not None:
        settings.append(("set_patch", _path(patch)))
    if _switch("document", document):
        settings.append(("set_document", 1))
    return settings


def _one_or_many(given):
    """A list of paths, of `given` when it is one: a str taken as a list would be its
    characters, each a path of its own."""
    if isinstance(given, (str, bytes)) or hasattr(given, "__fspath__"):
        return [given]
    return given


def _entry_numbers(entries):
    """The entry numbers of `entries`, an iterable of ints. A str or bytes is refused whole,
    as its characters would name other entries ("12" entries 1 and 2), and a float, a numeric
    string or a bool is no entry number."""
    if isinstance(entries, (str, bytes, bytearray)) or not hasattr(entries, "__iter__"):
        raise TypeError(f"arcpatch: entries must be a list of entry numbers, not {entries!r}")
    numbers = []
    for entry in entries:
        if isinstance(entry, bool):
            raise TypeError(f"arcpatch: {entry!r} is no entry number")
        try:
            numbers.append(operator.index(entry))
        except TypeError:
            raise TypeError(f"arcpatch: {entry!r} is no entry number") from None
    return numbers


def patch(archive, directory=None, *, dry_run=False, journal=True, skip_unchanged=False,
          measure=False, document=False, details=True, progress=None, events=None, cancel=None):
    """Puts the replacement files of `directory` (the working directory when None) into
    `archive`: 00042.raw for entry 42, appended on a 256-byte boundary, or written over the
    entry's old data when it is a movie. Every replacement goes in, or none does.

    dry_run: every check, nothing written. journal=False: no journal, so no undo.
    skip_unchanged: leave alone a replacement that holds its entry's data already.
    measure: look at every file first, so that the progress knows the bytes to come.
    details=False: nothing of the events kept: the result then says nothing but its document
    (found stays None, replacements empty).

    Gives a PatchResult: `replacements` says what each one did, in index order, read from the
    events the library kept when it is first read."""
    dry_run = _switch("dry_run", dry_run)
    settings = _common(archive, directory, document=document)
    settings += _switches(dry_run=dry_run, journal=journal, skip_unchanged=skip_unchanged,
                          measure=measure)
    return _call.run(Mode.PATCH, settings, _collect.PatchCollector(dry_run), events=events,
                     progress=progress, cancel=cancel, details=_switch("details", details))


def list_entries(path, *, document=False, progress=None, events=None, cancel=None):
    """Lists the archive or patch file at `path`, told by its first bytes, and changes nothing.

    Gives an ArchiveListing (`entries`: Entry with index, offset, size, opaque and problem;
    `length`; `unreferenced`, the bytes of the data area no record points to) for an archive,
    a PatchListing (the archive it was made for, description, `entries`: PatchEntry) for a
    patch file."""
    settings = _common(path, document=document)
    return _call.run(Mode.LIST, settings, _collect.ListCollector(), events=events,
                     progress=progress, cancel=cancel)


def extract(archive, directory=None, entries=None, *, dry_run=False, force=False,
            document=False, details=True, progress=None, events=None, cancel=None):
    """Writes the data of `entries` (every entry when None; an empty list is a ValueError, not
    "every entry") as replacement files (00042.raw) into `directory` (the working directory
    when None). Every file is written or none is; one that exists is refused, or with
    force=True replaced.

    Gives an ExtractResult: `files` are the files written, unless details=False."""
    dry_run = _switch("dry_run", dry_run)
    settings = _common(archive, directory, document=document)
    settings += _switches(dry_run=dry_run, force=force)
    if entries is not None:
        entries = _entry_numbers(entries)
        # The library takes no entries for every entry; a caller's empty list means none.
        if not entries:
            raise ValueError("arcpatch: extract: no entries given (None extracts every entry)")
        settings.append(("set_entries", entries))
    return _call.run(Mode.EXTRACT, settings, _collect.ExtractCollector(dry_run), events=events,
                     progress=progress, cancel=cancel, details=_switch("details", details))


def undo(archive, *, dry_run=False, document=False, progress=None, events=None, cancel=None):
    """Takes back the last run on `archive`, from its journal, while the archive is exactly as
    that run left it. Gives an UndoResult: how long the archive was and is, and the places put
    back."""
    dry_run = _switch("dry_run", dry_run)
    settings = _common(archive, document=document) + _switches(dry_run=dry_run)
    return _call.run(Mode.UNDO, settings, _collect.UndoCollector(dry_run), events=events,
                     progress=progress, cancel=cancel)


def make_patch(patch, archive, directory=None, *, description=None, force=False,
               revertible=False, releases=(), with_manifest=False, document=False,
               progress=None, events=None, cancel=None):
    """Writes the patch file `patch` of the replacement files in `directory` (the working
    directory when None) that differ from their entries in `archive`, which does not change.

    description: one line that says what the patch is. force: replace a file at `patch`.
    revertible: carry the old bytes each movie overwrites, so that revert works on any copy.
    with_manifest: carry the archive's manifest, so that verify takes the patch in its place.
    releases: other releases of the archive that the patch is made for as well: one path, or a
    list of paths (each named by its file's name) or of (name, path) pairs; each entry's new
    data is coded against each distinct old data, and apply takes any release's.
    Gives a MakePatchResult: the entries added and left out, the releases, and the patch's
    size."""
    settings = _common(archive, directory, patch, document)
    if description is not None:
        settings.append(("set_description", _native.encode_text(description)))
    for release in _one_or_many(releases):
        name, path = release if isinstance(release, tuple) else (None, release)
        settings.append(("add_release", (None if name is None else _native.encode_text(name),
                                         _native.encode_path(path))))
    settings += _switches(force=force, revertible=revertible, with_manifest=with_manifest)
    return _call.run(Mode.MAKE_PATCH, settings, _collect.MakePatchCollector(), events=events,
                     progress=progress, cancel=cancel)


def apply(patch, archive, *, dry_run=False, document=False, progress=None, events=None,
          cancel=None):
    """Puts the patch file `patch` into `archive` in one run, once each of its entries holds the
    data the patch was made from or its new data already; otherwise raises Refused with the
    verdicts in its `result` and nothing changes. Gives an ApplyResult."""
    dry_run = _switch("dry_run", dry_run)
    settings = _common(archive, patch=patch, document=document) + _switches(dry_run=dry_run)
    return _call.run(Mode.APPLY, settings, _collect.ApplyCollector(dry_run), events=events,
                     progress=progress, cancel=cancel)


def revert(patch, archive, *, dry_run=False, document=False, progress=None, events=None,
           cancel=None):
    """Takes the patch file `patch` back out of `archive` in one run, once each of its entries
    holds the patch's new data and its old data is there; otherwise raises Refused with the
    verdicts in its `result` and nothing changes. Gives a RevertResult."""
    dry_run = _switch("dry_run", dry_run)
    settings = _common(archive, patch=patch, document=document) + _switches(dry_run=dry_run)
    return _call.run(Mode.REVERT, settings, _collect.RevertCollector(dry_run), events=events,
                     progress=progress, cancel=cancel)


def _paths(given, what):
    """One path, or a list of them; an empty list is a ValueError, as extract's entries are."""
    paths = [("add_file", _path(path)) for path in _one_or_many(given)]
    if not paths:
        raise ValueError(f"arcpatch: no {what} given")
    return paths


def make_manifest(manifest, archive, *, description=None, force=False, document=False,
                  progress=None, events=None, cancel=None):
    """Writes the manifest `manifest` of `archive`: its identity and each entry's size and
    digest, every entry read once; the archive does not change. description: one line that
    says what the release is. force: replace a file at `manifest`. Gives a MakeManifestResult."""
    settings = _common(archive, document=document) + _paths(manifest, "manifest")
    if description is not None:
        settings.append(("set_description", _native.encode_text(description)))
    settings += _switches(force=force)
    return _call.run(Mode.MAKE_MANIFEST, settings, _collect.MakeManifestCollector(),
                     events=events, progress=progress, cancel=cancel)


def verify(manifests, archive, *, document=False, progress=None, events=None, cancel=None):
    """Compares `archive` with each manifest of `manifests` (one path or a list; a patch file
    made with with_manifest=True stands for the manifest it carries), every entry read once. Gives a VerifyResult when it is the release of one of them, entry for entry;
    otherwise raises Refused, whose `result` names the closest release and the entries that
    differ from it."""
    settings = _common(archive, document=document) + _paths(manifests, "manifest")
    return _call.run(Mode.VERIFY, settings, _collect.VerifyCollector(), events=events,
                     progress=progress, cancel=cancel)


def status(patches, archive, *, document=False, progress=None, events=None, cancel=None):
    """Says of each patch file of `patches` (one path or a list) whether it is applied, not
    applied, partly applied or conflicting with another one given on `archive`, which does not
    change. Raises only when a file cannot be read. Gives a StatusResult."""
    settings = _common(archive, document=document) + _paths(patches, "patch file")
    return _call.run(Mode.STATUS, settings, _collect.StatusCollector(), events=events,
                     progress=progress, cancel=cancel)


def compact(archive, output=None, *, dry_run=False, document=False, progress=None, events=None,
            cancel=None):
    """Moves the entries' data toward the start of `archive`, so that the data area keeps no
    unreferenced bytes but alignment padding, and cuts the archive at the end; with `output`,
    writes that compacted archive to the new file `output` and leaves `archive` alone. Each
    entry keeps its data, its order and its alignment. All or nothing, and it cannot be undone.
    Gives a CompactResult."""
    dry_run = _switch("dry_run", dry_run)
    settings = _common(archive, document=document) + _switches(dry_run=dry_run)
    if output is not None:
        settings.append(("set_output", _path(output)))
    return _call.run(Mode.COMPACT, settings, _collect.CompactCollector(dry_run), events=events,
                     progress=progress, cancel=cancel)
