"""Turning a mode's events into its result: one collector per mode, each with the event kinds
it reads. A handler reads the library's structure itself, only the fields it needs, while the
callback runs: a run of many thousand files has several events for each."""

from ._native import decode
from ._types import (ENTRY_IN_PLACE, ApplyResult, ArchiveListing, Entry, EntryVerdict, EventKind,
                     ExtractedFile, ExtractResult, MakePatchResult, OtherArchive, PatchAddition,
                     PatchEntry, PatchListing, PatchResult, Placement, RecordProblem, Recovery,
                     Replacement, RevertResult, UndoResult, Verdict, known)


def _text(value):
    return decode(value) or ""


class Collector:
    """Reads the events of `handlers` (kind -> method) into `result`."""

    def __init__(self, result):
        self.result = result
        self.handlers = {EventKind.RECOVERED: self.recovered}

    def recovered(self, event):
        self.result.recovery = known(Recovery, event.recovery)


class RunCollector(Collector):
    """The patch run's events, also of the run inside an apply or a revert."""

    def __init__(self, result):
        super().__init__(result)
        # entry -> (name, size) of a replacement being compared: UNCHANGED names neither.
        self.compared = {}
        self.handlers.update({
            EventKind.COMPARING: self.comparing,
            EventKind.UNCHANGED: self.unchanged,
            EventKind.MOVIE_ENTRY: self.in_place,
            EventKind.APPENDED: self.appended,
        })

    def comparing(self, event):
        self.compared[event.entry] = (_text(event.name), event.size_bytes)

    def unchanged(self, event):
        name, size = self.compared.pop(event.entry, (_text(event.name), event.size_bytes))
        self.result.replacements.append(
            Replacement(event.entry, _text(event.name) or name, Placement.UNCHANGED, None, size))

    # The two that each replacement of a run gives: the name, never NULL for these kinds, is
    # decoded here rather than through _text, a call less for each.
    def in_place(self, event):
        self.result.replacements.append(
            Replacement(event.entry, event.name.decode("utf-8", "surrogateescape"),
                        Placement.IN_PLACE, event.offset, event.size_bytes, event.old_size))

    def appended(self, event):
        self.result.replacements.append(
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
        self.handlers.update({
            EventKind.ARCHIVE_LISTED: self.archive,
            EventKind.LISTED_ENTRY: self.entry,
            EventKind.PATCH_LISTED: self.patch,
            EventKind.PATCH_ENTRY: self.patch_entry,
        })

    def archive(self, event):
        self.result = ArchiveListing(recovery=self.result.recovery, length=event.size_bytes,
                                     unreferenced=event.bytes)

    def entry(self, event):
        self.result.entries.append(Entry(event.entry, event.offset, event.size_bytes,
                                         event.opaque, known(RecordProblem, event.problem),
                                         _text(event.text)))

    def patch(self, event):
        self.result = PatchListing(recovery=self.result.recovery, made_for=_text(event.name),
                                   description=_text(event.text), made_by=_text(event.made_by),
                                   archive_entries=event.count, fingerprint=event.fingerprint,
                                   length=event.size_bytes, flags=event.flags,
                                   digest=bytes(event.digest[:16]) if event.digest else b"")

    def patch_entry(self, event):
        self.result.entries.append(PatchEntry(event.entry, event.old_size, event.size_bytes,
                                              event.offset, bool(event.flags & ENTRY_IN_PLACE),
                                              event.flags))


class ExtractCollector(Collector):
    def __init__(self, dry_run):
        super().__init__(ExtractResult(dry_run=dry_run))
        self.handlers.update({EventKind.EXTRACTION_STARTED: self.started,
                              EventKind.EXTRACTING: self.extracting})

    def started(self, event):
        self.result.count = event.count
        self.result.bytes = event.bytes

    def extracting(self, event):
        self.result.files.append(ExtractedFile(event.entry, _text(event.name), event.offset,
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


class MakePatchCollector(Collector):
    def __init__(self):
        super().__init__(MakePatchResult())
        self.handlers.update({
            EventKind.MAKING_STARTED: self.started,
            EventKind.LEFT_OUT: self.left_out,
            EventKind.ADDED: self.added,
            EventKind.PATCH_WRITTEN: self.written,
        })

    def started(self, event):
        self.result.found = event.count

    def left_out(self, event):
        self.result.left_out.append(PatchAddition(event.entry, _text(event.name)))

    def added(self, event):
        self.result.added.append(PatchAddition(event.entry, _text(event.name),
                                               bool(event.flags & ENTRY_IN_PLACE)))

    def written(self, event):
        self.result.entries = event.count
        self.result.size = event.size_bytes


class StagedCollector(RunCollector):
    """Apply and revert: the verdicts, then the run that puts the data in."""

    def __init__(self, result):
        super().__init__(result)
        self.handlers[EventKind.VERDICT] = self.verdict

    def verdict(self, event):
        self.result.verdicts.append(EntryVerdict(event.entry, known(Verdict, event.verdict),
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
        self.handlers.update({EventKind.LEFT_UNREFERENCED: self.left_unreferenced,
                              EventKind.RECORD_RESTORED: self.restored})

    def left_unreferenced(self, event):
        self.result.unreferenced_entries = event.count
        self.result.unreferenced_bytes = event.bytes

    def restored(self, event):
        self.result.restored.append(event.entry)
