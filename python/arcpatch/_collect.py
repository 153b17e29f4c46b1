"""Turning a mode's events into its result: one collector per mode. The few events that make the
result's single fields come through the event callback as the call tells them (`handlers`); those
that make its lists, one or more an entry, the library keeps in its own result (`kept`), and they
are read, in the order told, when the caller first reads one of the lists. A handler reads the
library's structure itself, only the fields it needs: a run of many thousand files has an event
for each."""

from ._native import decode
from ._types import (ENTRY_IN_PLACE, ApplyResult, ArchiveListing, CompactResult,
                     DifferingEntry, Entry, EntryState, EntryStatus, EntryVerdict, EventKind,
                     ExtractedFile, ExtractResult, MakeManifestResult, MakePatchResult,
                     MovedEntry, OtherArchive, PatchAddition, PatchEntry, PatchListing,
                     PatchResult, PatchState, PatchStatus, Pending, Placement, RecordProblem,
                     Recovery, Release, ReleaseComparison, Replacement, RevertResult,
                     StatusResult, UndoResult, Verdict, VerifyResult, is_pending, known)


def _text(value):
    return decode(value) or ""


def release_of(event):
    return Release(_text(event.name), _text(event.text), event.fingerprint, event.count)


class Collector:
    """Reads the events of `handlers` (kind -> method) into `result` during the call, and those
    of `kept` (kind -> method) into `lists` (the result's list attribute -> its items) after it."""

    def __init__(self, result):
        self.result = result
        self.handlers = {EventKind.RECOVERED: self.recovered}
        self.kept = {}
        self.lists = {}

    def list_of(self, name):
        """The items of the result's list `name`, which the kept events fill."""
        return self.lists.setdefault(name, [])

    def recovered(self, event):
        self.result.recovery = known(Recovery, event.recovery)

    def finish(self, kept):
        """The result, once the call has returned: its lists pending on `kept`, the library's
        kept events (None when it kept none: the lists stay empty). The collector lets go of the
        result, so that nothing but the result holds it."""
        result, self.result = self.result, None
        if kept is None:
            return result
        pending = Pending(lambda into: self.read(kept, into))
        for name in self.lists:
            setattr(result, name, pending)
        return result

    def read(self, kept, result):
        for native in kept.events():
            self.kept[native.kind](native)
        kept.free()
        for name, items in self.lists.items():
            if is_pending(result, name):
                setattr(result, name, items)


class RunCollector(Collector):
    """The patch run's events, also of the run inside an apply or a revert."""

    def __init__(self, result):
        super().__init__(result)
        self.replacements = self.list_of("replacements")
        # entry -> (name, size) of a replacement being compared: UNCHANGED names neither.
        self.compared = {}
        self.kept.update({
            EventKind.COMPARING: self.comparing,
            EventKind.UNCHANGED: self.unchanged,
            EventKind.MOVIE_ENTRY: self.in_place,
            EventKind.APPENDED: self.appended,
        })

    def comparing(self, event):
        self.compared[event.entry] = (_text(event.name), event.size_bytes)

    def unchanged(self, event):
        name, size = self.compared.pop(event.entry, (_text(event.name), event.size_bytes))
        self.replacements.append(
            Replacement(event.entry, _text(event.name) or name, Placement.UNCHANGED, None, size))

    # The two that each replacement of a run gives: the name, never NULL for these kinds, is
    # decoded here rather than through _text, a call less for each.
    def in_place(self, event):
        self.replacements.append(
            Replacement(event.entry, event.name.decode("utf-8", "surrogateescape"),
                        Placement.IN_PLACE, event.offset, event.size_bytes, event.old_size))

    def appended(self, event):
        self.replacements.append(
            Replacement(event.entry, event.name.decode("utf-8", "surrogateescape"),
                        Placement.APPENDED, event.offset, event.size_bytes, None,
                        event.fill_before, event.fill_after))


class PatchCollector(RunCollector):
    def __init__(self, dry_run):
        super().__init__(PatchResult(dry_run=dry_run))
        self.handlers[EventKind.RUN_STARTED] = self.started

    def started(self, event):
        self.result.found = event.count
        self.result.bytes = None if event.bytes < 0 else event.bytes


class ListCollector(Collector):
    """An archive's table or a patch file's summary: the result is whichever the library
    lists."""

    def __init__(self):
        super().__init__(ArchiveListing())
        self.entries = self.list_of("entries")
        self.handlers.update({
            EventKind.ARCHIVE_LISTED: self.archive,
            EventKind.PATCH_LISTED: self.patch,
            EventKind.PATCH_RELEASE: self.release,
        })
        self.kept.update({
            EventKind.LISTED_ENTRY: self.entry,
            EventKind.PATCH_ENTRY: self.patch_entry,
        })

    def archive(self, event):
        self.result = ArchiveListing(recovery=self.result.recovery, length=event.size_bytes,
                                     unreferenced=event.bytes)

    def entry(self, event):
        self.entries.append(Entry(event.entry, event.offset, event.size_bytes, event.opaque,
                                  known(RecordProblem, event.problem), _text(event.text)))

    def patch(self, event):
        self.result = PatchListing(recovery=self.result.recovery, made_for=_text(event.name),
                                   description=_text(event.text), made_by=_text(event.made_by),
                                   archive_entries=event.count, fingerprint=event.fingerprint,
                                   length=event.size_bytes, flags=event.flags,
                                   digest=bytes(event.digest[:16]) if event.digest else b"")

    def release(self, event):
        self.result.releases.append(release_of(event))

    def patch_entry(self, event):
        self.entries.append(PatchEntry(event.entry, event.old_size, event.size_bytes,
                                       event.offset, bool(event.flags & ENTRY_IN_PLACE),
                                       event.flags))


class ExtractCollector(Collector):
    def __init__(self, dry_run):
        super().__init__(ExtractResult(dry_run=dry_run))
        self.files = self.list_of("files")
        self.handlers[EventKind.EXTRACTION_STARTED] = self.started
        self.kept[EventKind.EXTRACTING] = self.extracting

    def started(self, event):
        self.result.count = event.count
        self.result.bytes = event.bytes

    def extracting(self, event):
        self.files.append(ExtractedFile(event.entry, _text(event.name), event.offset,
                                        event.size_bytes))


class UndoCollector(Collector):
    def __init__(self, dry_run):
        super().__init__(UndoResult(dry_run=dry_run))
        self.handlers[EventKind.UNDO_PLANNED] = self.planned

    def planned(self, event):
        self.result.length_before = event.size_bytes
        self.result.length_after = event.old_size
        self.result.places = event.count
        self.result.bytes = event.bytes


class CompactCollector(Collector):
    def __init__(self, dry_run):
        super().__init__(CompactResult(dry_run=dry_run))
        self.handlers[EventKind.COMPACTION_PLANNED] = self.planned
        self.handlers[EventKind.ENTRY_MOVED] = self.moved

    def planned(self, event):
        self.result.length_before = event.old_size
        self.result.length_after = event.size_bytes
        self.result.bytes_given_back = event.bytes

    def moved(self, event):
        self.result.moved.append(MovedEntry(event.entry, event.size_bytes, event.old_offset,
                                            event.offset))


class MakePatchCollector(Collector):
    def __init__(self):
        super().__init__(MakePatchResult())
        self.added_entries = self.list_of("added")
        self.left_out_entries = self.list_of("left_out")
        self.handlers.update({
            EventKind.MAKING_STARTED: self.started,
            EventKind.PATCH_WRITTEN: self.written,
            EventKind.RELEASE_RECORDED: self.release,
        })
        self.kept.update({
            EventKind.LEFT_OUT: self.left_out,
            EventKind.ADDED: self.added,
        })

    def started(self, event):
        self.result.found = event.count

    def left_out(self, event):
        self.left_out_entries.append(PatchAddition(event.entry, _text(event.name)))

    def added(self, event):
        self.added_entries.append(PatchAddition(event.entry, _text(event.name),
                                                bool(event.flags & ENTRY_IN_PLACE)))

    def release(self, event):
        self.result.releases.append(release_of(event))

    def written(self, event):
        self.result.entries = event.count
        self.result.size = event.size_bytes


class StagedCollector(RunCollector):
    """Apply and revert: the verdicts, then the run that puts the data in."""

    def __init__(self, result):
        super().__init__(result)
        self.verdicts = self.list_of("verdicts")
        self.kept[EventKind.VERDICT] = self.verdict

    def verdict(self, event):
        self.verdicts.append(EntryVerdict(event.entry, known(Verdict, event.verdict),
                                          _text(event.text),
                                          None if event.size_bytes < 0 else event.size_bytes,
                                          decode(event.reason)))


class ApplyCollector(StagedCollector):
    def __init__(self, dry_run):
        super().__init__(ApplyResult(dry_run=dry_run))
        self.handlers.update({EventKind.IDENTITY_DIFFERS: self.other_archive,
                              EventKind.NOTHING_TO_APPLY: self.nothing})

    def other_archive(self, event):
        self.result.other_archive = OtherArchive(_text(event.name), event.count,
                                                 event.fingerprint, event.archive_entries,
                                                 event.archive_fingerprint)

    def nothing(self, event):
        self.result.nothing_to_apply = True


class RevertCollector(StagedCollector):
    def __init__(self, dry_run):
        super().__init__(RevertResult(dry_run=dry_run))
        self.restored = self.list_of("restored")
        self.handlers[EventKind.LEFT_UNREFERENCED] = self.left_unreferenced
        self.handlers[EventKind.TAIL_CUT] = self.tail_cut
        self.kept[EventKind.RECORD_RESTORED] = self.record_restored

    def tail_cut(self, event):
        self.result.cut_to = event.old_size

    def left_unreferenced(self, event):
        self.result.unreferenced_entries = event.count
        self.result.unreferenced_bytes = event.bytes

    def record_restored(self, event):
        self.restored.append(event.entry)


class MakeManifestCollector(Collector):
    def __init__(self):
        super().__init__(MakeManifestResult())
        self.handlers[EventKind.MANIFEST_WRITTEN] = self.written

    def written(self, event):
        self.result.entries = event.count
        self.result.size = event.size_bytes


RELEASE_OTHER_LAYOUT = 1
RELEASE_MATCHES = 2


def _size_or_none(size):
    return None if size < 0 else size


class VerifyCollector(Collector):
    def __init__(self):
        super().__init__(VerifyResult())
        self.differing_entries = self.list_of("differing")
        self.patched_entries = self.list_of("patched")
        self.kept[EventKind.ENTRY_PATCHED] = lambda event: self.patched_entries.append(event.entry)
        self.handlers.update({
            EventKind.RELEASE_COMPARED: self.compared,
            EventKind.ARCHIVE_VERIFIED: self.verified,
        })
        self.kept[EventKind.ENTRY_DIFFERS] = self.differs

    def compared(self, event):
        self.result.releases.append(ReleaseComparison(
            _text(event.name), _text(event.text), event.count, event.archive_entries,
            event.fingerprint, event.size_bytes, not event.flags & RELEASE_OTHER_LAYOUT))

    def verified(self, event):
        manifest = _text(event.name)
        self.result.closest = next(r for r in self.result.releases if r.manifest == manifest)
        self.result.matches = bool(event.flags & RELEASE_MATCHES)
        self.result.entries = event.archive_entries
        self.result.unreferenced = event.bytes

    def differs(self, event):
        self.differing_entries.append(DifferingEntry(
            event.entry, _size_or_none(event.size_bytes), _size_or_none(event.old_size),
            event.problem == RecordProblem.SOUND))


class StatusCollector(Collector):
    def __init__(self):
        super().__init__(StatusResult())
        self.entry_statuses = self.list_of("entries")
        self.handlers[EventKind.PATCH_STATUS] = self.patch_status
        self.kept[EventKind.STATUS_ENTRY] = self.entry_status

    def patch_status(self, event):
        self.result.patches.append(PatchStatus(
            _text(event.name), known(PatchState, event.verdict), _text(event.text), event.count,
            decode(event.reason)))

    def entry_status(self, event):
        self.entry_statuses.append(EntryStatus(
            _text(event.name), event.entry, known(EntryState, event.verdict), _text(event.text),
            _size_or_none(event.size_bytes), decode(event.reason)))
