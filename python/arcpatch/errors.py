"""The exceptions a call raises when the library says it did not do what was asked."""

from ._types import FailureKind


class Error(Exception):
    """A call that failed. `status` is the command line's exit status for it (1 refused,
    2 usage, 3 may differ, 128+N stopped), `kind` the FailureKind (or a plain int from a newer
    library), `file` what the message is about ("" when nothing), `message` what went wrong,
    `damage` what may differ (MayDiffer) or "", `stop` the number the cancel gave (Stopped) or
    0, `entries` the entries the failure is about, ascending. `result` holds what the call had
    gathered when it failed (the verdicts of a refused apply, say), as the call's own result
    class; `document` is its JSON document when the call asked for one.

    str() reads as the command line's line: "arcpatch: <file>: <message>"."""

    def __init__(self, status, kind, file, message, damage="", stop=0, entries=(), result=None,
                 document=None):
        super().__init__(status, kind, file, message)
        self.status = status
        self.kind = kind
        self.file = file
        self.message = message
        self.damage = damage
        self.stop = stop
        self.entries = tuple(entries)
        self.result = result
        self.document = document

    def __str__(self):
        if self.file:
            return f"arcpatch: {self.file}: {self.message}"
        return f"arcpatch: {self.message}"


class Refused(Error):
    """Refused before anything stood: the archive (and an extraction's folder) is as it was."""


class BadRequest(Error):
    """The call asked for what is not there (an entry past the archive's count, say); nothing
    changed."""


class MayDiffer(Error):
    """A failure after bytes inside the archive (or an extraction's files) had begun to change:
    `damage` says what may differ."""


class Stopped(Error):
    """Cancelled where the call could still stop: the archive is as it was, or as its
    recovery left it (the message says which). `stop` is the number the cancel gave."""


class OutOfMemory(Error):
    """Refused for want of memory; the archive is as it was."""


_CLASS_OF_KIND = {FailureKind.REFUSED: Refused, FailureKind.BAD_REQUEST: BadRequest,
                  FailureKind.MAY_DIFFER: MayDiffer, FailureKind.STOPPED: Stopped,
                  FailureKind.OUT_OF_MEMORY: OutOfMemory}


def error_class(kind):
    return _CLASS_OF_KIND.get(kind, Error)
