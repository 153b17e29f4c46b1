"""Turning a mode's events into its result: one collector per mode, each with the event kinds
it reads."""

from ._types import (ENTRY_IN_PLACE, ApplyResult, ArchiveListing, Entry, EntryVerdict, EventKind,
                     ExtractedFile, ExtractResult, MakePatchResult, OtherArchive, PatchAddition,
                     PatchEntry, PatchListing, PatchResult, Placement, Recovery, Replacement,
                     RevertResult, UndoResult, known)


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
        self.opened = {}
        self.handlers.update({
            EventKind.REPLACEMENT_OPENED: self.opening,
            EventKind.COMPARING: self.opening,
            EventKind.UNCHANGED: self.unchanged,
            EventKind.MOVIE_ENTRY: self.in_place,
            EventKind.APPENDED: self.appended,
        })

    def opening(self, event):
        self.opened[event.entry] = event

    def _name(self, event):
        opened = self.opened.get(event.entry)
        return event.name or (opened.name if opened else "")

    def unchanged(self, event):
        opened = self.opened.get(event.entry)
        self.result.replacements.append(
            Replacement(event.entry, self._name(event), Placement.UNCHANGED, None,
                        opened.size if opened else event.size))

    def in_place(self, event):
        self.result.replacements.append(
            Replacement(event.entry, self._name(event), Placement.IN_PLACE, event.offset,
                        event.size, event.old_size))

    def appended(self, event):
        self.result.replacements.append(
            Replacement(event.entry, self._name(event), Placement.APPENDED, event.offset,
                        event.size, None, event.fill_before, event.fill_after))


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
        self.result = ArchiveListing(recovery=self.result.recovery, length=event.size,
                                     unreferenced=event.bytes)

    def entry(self, event):
        self.result.entries.append(Entry(event.entry, event.offset, event.size, event.opaque,
                                         event.problem, event.text or ""))

    def patch(self, event):
        self.result = PatchListing(recovery=self.result.recovery, made_for=event.name or "",
                                   description=event.text or "", made_by=event.made_by or "",
                                   archive_entries=event.count, fingerprint=event.fingerprint,
                                   length=event.size, flags=event.flags,
                                   digest=event.digest or b"")

    def patch_entry(self, event):
        self.result.entries.append(PatchEntry(event.entry, event.old_size, event.size,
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
        self.result.files.append(ExtractedFile(event.entry, event.name or "", event.offset,
                                               event.size))


class UndoCollector(Collector):
    def __init__(self, dry_run):
        super().__init__(UndoResult(dry_run=dry_run))
        self.handlers[EventKind.UNDO_PLANNED] = self.planned

    def planned(self, event):
        self.result.length_before = event.size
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
        self.result.left_out.append(PatchAddition(event.entry, event.name or ""))

    def added(self, event):
        self.result.added.append(PatchAddition(event.entry, event.name or "",
                                               bool(event.flags & ENTRY_IN_PLACE)))

    def written(self, event):
        self.result.entries = event.count
        self.result.size = event.size


class StagedCollector(RunCollector):
    """Apply and revert: the verdicts, then the run that puts the data in."""

    def __init__(self, result):
        super().__init__(result)
        self.handlers[EventKind.VERDICT] = self.verdict

    def verdict(self, event):
        self.result.verdicts.append(EntryVerdict(event.entry, event.verdict, event.text or "",
                                                 None if event.size < 0 else event.size,
                                                 event.reason))


class ApplyCollector(StagedCollector):
    def __init__(self, dry_run):
        super().__init__(ApplyResult(dry_run=dry_run))
        self.handlers.update({EventKind.IDENTITY_DIFFERS: self.other_archive,
                              EventKind.NOTHING_TO_APPLY: self.nothing})

    def other_archive(self, event):
        self.result.other_archive = OtherArchive(event.name or "", event.count,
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
