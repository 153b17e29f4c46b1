"""What the calls give: the kinds the library names by number, and data classes of events,
progress and results."""

from __future__ import annotations

import enum
import threading
from dataclasses import dataclass, field

from . import _native

DONE = 0
REFUSED = 1
USAGE = 2
MAY_DIFFER = 3
STOPPED = 128


class Mode(enum.IntEnum):
    PATCH = 0
    LIST = 1
    EXTRACT = 2
    UNDO = 3
    MAKE_PATCH = 4
    APPLY = 5
    REVERT = 6
    MAKE_MANIFEST = 7
    VERIFY = 8
    STATUS = 9
    COMPACT = 10


class EventKind(enum.IntEnum):
    """arcpatch_event_kind. A newer library may send kinds not listed here: they come as
    plain ints."""
    ARCHIVE_OPENED = 1
    RECOVERING = 2
    RECOVERED = 3
    RUN_STARTED = 10
    REPLACEMENT_OPENED = 11
    COMPARING = 12
    DIFFERS = 13
    UNCHANGED = 14
    MOVIE_ENTRY = 15
    APPENDED = 16
    BEFORE_COMMIT = 17
    FINISHING = 18
    REWRITING = 19
    REWRITTEN = 20
    BYTES_COPIED = 21
    ARCHIVE_LISTED = 30
    LISTED_ENTRY = 31
    PATCH_LISTED = 32
    PATCH_ENTRY = 33
    PATCH_RELEASE = 34
    EXTRACTION_STARTED = 40
    FILE_EXISTS = 41
    EXTRACTING = 42
    EXTRACTED = 43
    UNDO_PLANNED = 50
    MAKING_STARTED = 60
    LEFT_OUT = 61
    ADDED = 62
    PATCH_WRITTEN = 63
    RELEASE_RECORDED = 64
    VERDICT = 70
    IDENTITY_DIFFERS = 71
    NOTHING_TO_APPLY = 72
    LEFT_UNREFERENCED = 73
    RECORD_RESTORED = 74
    MANIFEST_WRITTEN = 80
    RELEASE_COMPARED = 81
    ENTRY_DIFFERS = 82
    ARCHIVE_VERIFIED = 83
    ENTRY_PATCHED = 84
    STATUS_ENTRY = 90
    PATCH_STATUS = 91
    TAIL_CUT = 75
    COMPACTION_PLANNED = 100
    ENTRY_MOVED = 101
    COMPACTING_DONE = 102


class Recovery(enum.IntEnum):
    """What the recovery of a journal that a cut-off run left did, before the mode ran."""
    NOTHING = 0
    UNDID_RUN = 1
    COMPLETED_RUN = 2
    COMPLETED_UNDO = 3
    COMPLETED_COMPACTION = 4


class Verdict(enum.IntEnum):
    APPLY = 0
    ALREADY_APPLIED = 1
    DOES_NOT_MATCH = 2
    REVERT = 3
    CANNOT_REVERT = 4
    OLD_DATA_COMPACTED = 5


class EntryState(enum.IntEnum):
    """What an entry of a patch holds in the archive (status)."""
    APPLIED = 0
    NOT_APPLIED = 1
    OTHER_DATA = 2
    OTHER_PATCH = 3


class PatchState(enum.IntEnum):
    """What a patch is on the archive (status)."""
    APPLIED = 0
    NOT_APPLIED = 1
    PARTLY_APPLIED = 2
    CONFLICTING = 3


class RecordProblem(enum.IntEnum):
    SOUND = 0
    NEGATIVE_SIZE = 1
    NEGATIVE_OFFSET = 2
    BEFORE_DATA_AREA = 3
    PAST_END = 4


class Phase(enum.IntEnum):
    STARTING = 0
    RECOVERING = 1
    CHECKING = 2
    PLACING = 3
    WRITING_IN_PLACE = 4
    EXTRACTING = 5
    MAKING = 6
    UNDOING = 7
    FINISHING = 8
    DONE = 9


class FailureKind(enum.IntEnum):
    REFUSED = 1
    BAD_REQUEST = 2
    MAY_DIFFER = 3
    STOPPED = 4
    OUT_OF_MEMORY = 5


ENTRY_IN_PLACE = 1
ENTRY_SOLID = 2
PATCH_CARRIES_NO_OVERWRITTEN_DATA = 1


def known(kinds, value):
    """`value` as a member of the enum `kinds`, or the plain int when this module does not know
    it (a newer library)."""
    try:
        return kinds(value)
    except ValueError:
        return value


@dataclass(frozen=True, slots=True)
class Event:
    """One event of a call (arcpatch_event). `kind` says which fields it fills; the others are
    0, None for an entry, a string or the digest. `size` is the C structure's `size_bytes`."""
    kind: object
    entry: int | None = None
    name: str | None = None
    offset: int = 0
    size: int = 0
    old_size: int = 0
    fill_before: int = 0
    fill_after: int = 0
    count: int = 0
    bytes: int = 0
    opaque: int = 0
    flags: int = 0
    recovery: object = 0
    verdict: object = 0
    problem: object = 0
    text: str | None = None
    reason: str | None = None
    made_by: str | None = None
    fingerprint: int = 0
    archive_fingerprint: int = 0
    archive_entries: int = 0
    digest: bytes | None = None
    coded_size: int = 0
    old_offset: int = 0


_EVENT_ENUMS = {"kind": EventKind, "recovery": Recovery, "verdict": Verdict,
                "problem": RecordProblem}
_EVENT_STRINGS = {"name", "text", "reason", "made_by"}
_DIGEST_BYTES = 16
_event_fields_by_size = {}


def _event_fields(size):
    names = _event_fields_by_size.get(size)
    if names is None:
        names = [name for name in _native.fields_within(_native.Event, size) if name != "size"]
        _event_fields_by_size[size] = names
    return names


def event_from(native):
    """The Event of the library's structure, read while its callback runs (its strings live no
    longer). Only the fields that the structure's `size` shows are read."""
    values = {}
    for name in _event_fields(native.size):
        value = getattr(native, name)
        if name in _EVENT_ENUMS:
            value = known(_EVENT_ENUMS[name], value)
        elif name in _EVENT_STRINGS:
            value = _native.decode(value)
        elif name == "digest":
            value = bytes(value[:_DIGEST_BYTES]) if value else None
        elif name == "entry" and value < 0:
            value = None
        values["size" if name == "size_bytes" else name] = value
    return Event(**values)


@dataclass(frozen=True, slots=True)
class Progress:
    """Where a call has got to (arcpatch_progress). `total` and `bytes_total` are None while
    not known; `name` is the file being handled, or None."""
    phase: object
    done: int
    total: int | None
    bytes_done: int
    bytes_total: int | None
    seconds: float
    name: str | None


def progress_from(native):
    def unknown_as_none(value):
        return None if value < 0 else value

    return Progress(known(Phase, native.phase), native.done, unknown_as_none(native.total),
                    native.bytes_done, unknown_as_none(native.bytes_total), native.seconds,
                    _native.decode(native.name))


class Placement(enum.Enum):
    APPENDED = "appended"
    IN_PLACE = "in place"
    UNCHANGED = "unchanged"


@dataclass(slots=True)
class Replacement:
    """What a patch run did with one replacement file, `name` its path (the folder as given
    joined with 00042.raw). `offset` is where its data lies (None for an unchanged one),
    `old_size` the size of a movie's old data (None for appended data), `fill_before` and
    `fill_after` the zero bytes around appended data."""
    entry: int
    name: str
    placement: Placement
    offset: int
    size: int
    old_size: int | None = None
    fill_before: int = 0
    fill_after: int = 0


class Pending:
    """What a list of a result holds until it is first read: `load(result)` fills every list of
    the result still pending from the events the library kept. It holds no reference to the
    result, so that a result dropped unread frees the library's events at once. Threads that
    read the result at once load it once: a second load would read the library's events after
    the first had freed them, and add each item again."""
    __slots__ = ("_load", "_lock")

    def __init__(self, load):
        self._load = load
        self._lock = threading.Lock()

    def load(self, result):
        with self._lock:
            if self._load is not None:
                self._load(result)
                self._load = None


class _ReadOnFirstUse:
    """A result's list read from the library's kept events when first used: until then the
    result's slot holds a Pending, and a call whose caller never reads the list pays nothing for
    it in Python. The caller only ever sees a list."""
    __slots__ = ("slot",)

    def __init__(self, slot):
        self.slot = slot

    def __get__(self, result, owner=None):
        if result is None:
            return self
        value = self.slot.__get__(result, owner)
        if isinstance(value, Pending):
            value.load(result)
            value = self.slot.__get__(result, owner)
        return value

    def __set__(self, result, value):
        self.slot.__set__(result, value)

    def __delete__(self, result):
        self.slot.__delete__(result)

    def pending(self, result):
        return isinstance(self.slot.__get__(result, type(result)), Pending)


def _read_on_first_use(*names):
    """Makes the dataclass's list fields `names` read on first use."""
    def wrap(cls):
        for name in names:
            setattr(cls, name, _ReadOnFirstUse(cls.__dict__[name]))
        return cls
    return wrap


def is_pending(result, name):
    """Whether the list `name` of `result` is still to be read from the kept events."""
    return type(result).__dict__[name].pending(result)


@dataclass(slots=True)
class CallResult:
    """What every call gives: `recovery` says what the recovery of a cut-off run's journal did
    before the mode ran (None when there was no journal to play back); `document` is the JSON
    document of the call (the command line's --json) when the call asked for it."""
    recovery: Recovery | None = None
    document: str | None = None


@_read_on_first_use("replacements")
@dataclass(slots=True)
class PatchResult(CallResult):
    """A patch run's outcome. `found` replacement files were found (None: the run did not get
    that far), of `bytes` bytes when measured; `replacements` says what happened to each, in
    index order, unless the call was made with details=False."""
    dry_run: bool = False
    found: int | None = None
    bytes: int | None = None
    replacements: list = field(default_factory=list)


@dataclass(frozen=True, slots=True)
class Entry:
    """An archive's record: `problem` says what is wrong with it (RecordProblem.SOUND when
    nothing), `problem_name` its short name as the listing prints it."""
    index: int
    offset: int
    size: int
    opaque: int
    problem: object = RecordProblem.SOUND
    problem_name: str = ""


@_read_on_first_use("entries")
@dataclass(slots=True)
class ArchiveListing(CallResult):
    """An archive's table: `length` is the archive's length in bytes, `unreferenced` the bytes
    of its data area that no record points to."""
    length: int = 0
    unreferenced: int = 0
    entries: list = field(default_factory=list)


@dataclass(frozen=True, slots=True)
class PatchEntry:
    """An entry of a patch file: its old and new size, its old offset, and whether its new
    data goes over the old (a movie)."""
    index: int
    old_size: int
    new_size: int
    old_offset: int
    in_place: bool
    flags: int = 0


@dataclass(frozen=True, slots=True)
class Release:
    """A release a patch is made for: its name, its description (its archive's file name), its
    fingerprint (of its entry table and of its old data of the patch's entries) and how many of
    the patch's entries hold other old data there than in the archive it was made from."""
    name: str
    description: str
    fingerprint: int
    entries_with_other_old_data: int


@_read_on_first_use("entries")
@dataclass(slots=True)
class PatchListing(CallResult):
    """A patch file's summary: the archive it was made for (`made_for`, with its entry count
    and fingerprint), its description, the version that made it, its length, its header's
    flags and 16-byte digest, and its entries."""
    made_for: str = ""
    description: str = ""
    made_by: str = ""
    archive_entries: int = 0
    fingerprint: int = 0
    length: int = 0
    flags: int = 0
    digest: bytes = b""
    entries: list = field(default_factory=list)
    # The releases it was made for, the archive it was made from first; empty for a patch made
    # for one archive.
    releases: list = field(default_factory=list)

    @property
    def carries_overwritten_data(self):
        """Whether it carries the old bytes its movies overwrite (made revertible), so that a
        revert works on any copy it was applied to."""
        return not self.flags & PATCH_CARRIES_NO_OVERWRITTEN_DATA


@dataclass(frozen=True, slots=True)
class ExtractedFile:
    entry: int
    name: str
    offset: int
    size: int


@_read_on_first_use("files")
@dataclass(slots=True)
class ExtractResult(CallResult):
    """An extraction: `count` entries of `bytes` bytes, and the files written (or, in a dry
    run, that would be), unless the call was made with details=False."""
    dry_run: bool = False
    count: int = 0
    bytes: int = 0
    files: list = field(default_factory=list)


@dataclass(slots=True)
class UndoResult(CallResult):
    """An undo: the archive goes from `length_before` bytes back to `length_after`, and
    `places` places inside it get their old `bytes` back."""
    dry_run: bool = False
    length_before: int = 0
    length_after: int = 0
    places: int = 0
    bytes: int = 0


@dataclass(frozen=True, slots=True)
class MovedEntry:
    """An entry whose `size` bytes a compaction moves from `old_offset` to `offset`."""
    entry: int
    size: int
    old_offset: int
    offset: int


@dataclass(slots=True)
class CompactResult(CallResult):
    """A compaction: the archive (or the copy, with `output`) goes from `length_before` bytes
    to `length_after`, giving back `bytes_given_back`, and `moved` lists each entry whose data
    moves, in index order."""
    dry_run: bool = False
    length_before: int = 0
    length_after: int = 0
    bytes_given_back: int = 0
    moved: list = field(default_factory=list)


@dataclass(frozen=True, slots=True)
class PatchAddition:
    """An entry that make_patch put into the patch, or left out as unchanged."""
    entry: int
    name: str
    in_place: bool = False


@_read_on_first_use("added", "left_out")
@dataclass(slots=True)
class MakePatchResult(CallResult):
    """A patch made: `found` replacement files, those `added` and those `left_out` because
    they hold their entry's data already; the patch holds `entries` entries in `size` bytes."""
    found: int = 0
    added: list = field(default_factory=list)
    left_out: list = field(default_factory=list)
    entries: int = 0
    size: int = 0
    # The other releases it was made for, each a Release, in the order given.
    releases: list = field(default_factory=list)


@dataclass(frozen=True, slots=True)
class EntryVerdict:
    """An entry's verdict in an apply or a revert: `words` as the command line prints them,
    `size` the size of the entry's data in the archive (None: the archive has no such entry, or
    a revert's refusal, which does not tell it), and for a refusal `reason`, the sentence that
    says why."""
    entry: int
    verdict: object
    words: str
    size: int | None
    reason: str | None = None


@dataclass(frozen=True, slots=True)
class OtherArchive:
    """An apply on an archive other than the one the patch was made for: the patch's archive
    (`made_for`, its entry count and fingerprint) and this archive's count and fingerprint."""
    made_for: str
    entries: int
    fingerprint: int
    archive_entries: int
    archive_fingerprint: int


@_read_on_first_use("verdicts", "replacements")
@dataclass(slots=True)
class ApplyResult(CallResult):
    """An apply: every entry's verdict, what the run did with each new data (as a patch run's
    replacements), `other_archive` when the archive is not the one the patch was made for, and
    `nothing_to_apply` when every entry held its new data already."""
    dry_run: bool = False
    verdicts: list = field(default_factory=list)
    replacements: list = field(default_factory=list)
    other_archive: OtherArchive | None = None
    nothing_to_apply: bool = False


@_read_on_first_use("verdicts", "replacements", "restored")
@dataclass(slots=True)
class RevertResult(CallResult):
    """A revert: every entry's verdict, the entries whose records went back to their old size
    and offset (`restored`), and the new data of `unreferenced_entries` entries, `unreferenced_bytes`
    bytes, that stays in the archive unreferenced. Where that data ended the archive it is cut
    off: `cut_to` is then the archive's length after the revert, else None."""
    dry_run: bool = False
    verdicts: list = field(default_factory=list)
    replacements: list = field(default_factory=list)
    restored: list = field(default_factory=list)
    unreferenced_entries: int = 0
    unreferenced_bytes: int = 0
    cut_to: int | None = None


@dataclass(slots=True)
class MakeManifestResult(CallResult):
    """A manifest made: it holds `entries` entries in `size` bytes."""
    entries: int = 0
    size: int = 0


@dataclass(frozen=True, slots=True)
class ReleaseComparison:
    """The archive against one manifest: `label` as messages name the release ("v1.1 (Steam
    store)"), `differing` entries of the release's `entries`, its `fingerprint` and archive
    `length`, and `same_layout` when its entry count and skip block are the archive's."""
    manifest: str
    label: str
    differing: int
    entries: int
    fingerprint: int
    length: int
    same_layout: bool


@dataclass(frozen=True, slots=True)
class DifferingEntry:
    """An entry of the archive that is not the closest release's: its `size` in the archive
    and the release's (None where one of them has no such entry); `readable` False when its
    record points outside the data area."""
    entry: int
    size: int | None
    release_size: int | None
    readable: bool = True


@_read_on_first_use("differing", "patched")
@dataclass(slots=True)
class VerifyResult(CallResult):
    """A verify: each release compared, in the order given, the `closest` one (the release the
    archive is when `matches`), the entries that differ from it, those that hold the new data
    of the patch that stood for a manifest (`patched`, which count as the release's), the
    archive's `entries` and its `unreferenced` bytes, those no record points to. A verify that
    does not match raises Refused, with this result."""
    releases: list = field(default_factory=list)
    closest: ReleaseComparison | None = None
    matches: bool = False
    entries: int = 0
    unreferenced: int = 0
    differing: list = field(default_factory=list)
    patched: list = field(default_factory=list)


@dataclass(frozen=True, slots=True)
class EntryStatus:
    """What entry `entry` of `patch` holds: `state` an EntryState with `words`, `size` its
    size in the archive (None: no such entry) and, for OTHER_PATCH, the patch whose new data
    it is."""
    patch: str
    entry: int
    state: object
    words: str
    size: int | None
    other_patch: str | None = None


@dataclass(frozen=True, slots=True)
class PatchStatus:
    """What `patch` is on the archive: `state` a PatchState with `words`, its `entries`, and
    for a conflict the first patch whose new data its entries hold."""
    patch: str
    state: object
    words: str
    entries: int
    conflicts_with: str | None = None


@_read_on_first_use("entries")
@dataclass(slots=True)
class StatusResult(CallResult):
    """A status: each patch as it is on the archive, in the order given, and each of their
    entries."""
    patches: list = field(default_factory=list)
    entries: list = field(default_factory=list)
