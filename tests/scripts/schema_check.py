"""Every mode's --json document and --progress=json lines, each once done and once refused, and
usage errors, hold to docs/schema/: the document on standard output to document.schema.json,
each standard error line that starts with '{' to progress.schema.json, and every other one
starts with 'arcpatch: '. The schemas are sound 2020-12 schemas, and strict: a document or a
line with a key renamed or a value of the wrong type fails them.

    python3 schema_check.py SOURCE_DIR [LAUNCHER]... ARCPATCH
    python3 schema_check.py SOURCE_DIR --stopped ARCPATCH

With --stopped, only the run stopped by a signal, which needs POSIX signals (not Wine).
"""

import copy
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from jsonschema import Draft202012Validator

MOVIE_MARKER = b"ENIC"
ENVELOPE = ["schema", "version", "mode", "dry_run", "archive", "ok", "status", "status_name",
            "recovery"]


def archive_bytes(entries):
    """An archive: the entry count, a skip block of 4 bytes an entry, the table of size, offset
    and opaque word, then the data."""
    count = len(entries)
    data_start = 4 + 16 * count
    skip_block = b"".join(struct.pack("<I", 0x5000 + i) for i in range(count))
    table, data = b"", b""
    for i, content in enumerate(entries):
        table += struct.pack("<iiI", len(content), data_start + len(data), 0xA0000000 + i)
        data += content
    return struct.pack("<i", count) + skip_block + table + data


ORIGINAL = [b"first entry\n", b"second entry\n", b"third\n", MOVIE_MARKER + bytes(range(60))]
EDITS = {
    "00001.raw": b"the second entry, longer now, so that it is appended\n",
    "00003.raw": MOVIE_MARKER + bytes(reversed(range(60))),
}


class Bench:
    """A fresh folder with game.arc and what a case lays out beside it."""

    def __init__(self, tool, root):
        self.tool = tool
        self.dir = Path(tempfile.mkdtemp(dir=root))
        self.write("game.arc", archive_bytes(ORIGINAL))
        (self.dir / "out").mkdir()

    def write(self, name, content):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)

    def edits(self):
        for name, content in EDITS.items():
            self.write(name, content)

    def run(self, *arguments):
        return subprocess.run(self.tool + list(arguments), cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)

    def must(self, *arguments):
        done = self.run(*arguments)
        if done.returncode != 0:
            raise RuntimeError(f"setting up: {arguments} ended with {done.returncode}: "
                               f"{done.stderr.decode(errors='replace')}")

    def patched(self):
        self.edits()
        self.must("game.arc")

    def patch_made(self):
        """p.apf, made from the edits, which are taken away again: game.arc is as it was."""
        self.edits()
        self.must("--make-patch=p.apf", "game.arc")
        for name in EDITS:
            (self.dir / name).unlink()

    def patch_applied(self):
        self.patch_made()
        self.must("--apply=p.apf", "game.arc")

    def entry_changed(self):
        """game.arc with entry 1's data no longer what a patch made from the original expects."""
        data = bytearray((self.dir / "game.arc").read_bytes())
        at = 4 + 16 * len(ORIGINAL) + len(ORIGINAL[0])
        data[at] ^= 0xFF
        self.write("game.arc", bytes(data))


def replacement_is_a_directory(bench):
    bench.edits()
    (bench.dir / "00001.raw").unlink()
    (bench.dir / "00001.raw").mkdir()


def patch_damaged(bench):
    bench.patch_made()
    data = bytearray((bench.dir / "p.apf").read_bytes())
    data[len(data) // 2] ^= 0xFF
    bench.write("p.apf", bytes(data))


def truncated(bench):
    bench.write("game.arc", archive_bytes(ORIGINAL)[:30])


def extraction_target_there(bench):
    bench.write("out/00002.raw", b"already here")


def make_patch_there(bench):
    bench.edits()
    bench.write("p.apf", b"a file the patch may not replace")


def manifest_made(bench):
    bench.must("--make-manifest=m.apm", "game.arc")


def manifest_made_then_changed(bench):
    manifest_made(bench)
    bench.entry_changed()


def applied_then_changed(bench):
    bench.patch_made()
    bench.entry_changed()


def releases_there(bench):
    """The edits, and other/game.arc: another release, whose entry 1 holds other data."""
    bench.edits()
    other = list(ORIGINAL)
    other[1] = b"second entrY\n"
    bench.write("other/game.arc", archive_bytes(other))


def release_patch_made(bench):
    releases_there(bench)
    bench.must("--make-patch=p.apf", "--release=other=other/game.arc", "game.arc")
    for name in EDITS:
        (bench.dir / name).unlink()


def release_patch_applied(bench):
    release_patch_made(bench)
    bench.must("--apply=p.apf", "other/game.arc")


def release_of_another_entry_count(bench):
    bench.edits()
    bench.write("other/game.arc", archive_bytes(ORIGINAL[:3]))


RELEASE = ["--make-patch=p.apf", "--release=other=other/game.arc", "game.arc"]

ANY = object()  # whatever the document says

# (what, arguments after the mode's flags, mode in the document, dry run, status, the archive
# operand, how the folder is laid out first)
CASES = [
    ("a patch run", ["game.arc"], "patch", False, 0, "game.arc", Bench.edits),
    ("a patch run refused", ["game.arc"], "patch", False, 1, "game.arc",
     replacement_is_a_directory),
    ("a dry run", ["-n", "game.arc"], "patch", True, 0, "game.arc", Bench.edits),
    ("a dry run refused", ["-n", "game.arc"], "patch", True, 1, "game.arc",
     replacement_is_a_directory),
    ("an undo", ["--undo", "game.arc"], "undo", False, 0, "game.arc", Bench.patched),
    ("an undo with no run to undo", ["--undo", "game.arc"], "undo", False, 1, "game.arc", None),
    ("an undo's dry run", ["-n", "--undo", "game.arc"], "undo", True, 0, "game.arc",
     Bench.patched),
    ("a compaction", ["--compact", "game.arc"], "compact", False, 0, "game.arc", Bench.patched),
    ("a compaction's dry run", ["-n", "--compact", "game.arc"], "compact", True, 0, "game.arc",
     Bench.patched),
    ("a compacted copy", ["--compact", "--output=copy.arc", "game.arc"], "compact", False, 0,
     "game.arc", Bench.patched),
    ("a compaction with nothing to give back", ["--compact", "game.arc"], "compact", False, 0,
     "game.arc", None),
    ("a compacted copy refused over a file", ["--compact", "--output=p.apf", "game.arc"],
     "compact", False, 1, "game.arc", make_patch_there),
    ("an extraction", ["-x", "-C", "out", "game.arc"], "extract", False, 0, "game.arc", None),
    ("an extraction refused", ["-x", "-C", "out", "game.arc"], "extract", False, 1, "game.arc",
     extraction_target_there),
    ("a listing of an archive", ["-t", "game.arc"], "list", False, 0, "game.arc", None),
    ("a listing of a truncated archive", ["-t", "game.arc"], "list", False, 1, "game.arc",
     truncated),
    ("a listing of a patch", ["-t", "p.apf"], "list", False, 0, "p.apf", Bench.patch_made),
    ("a listing of a damaged patch", ["-t", "p.apf"], "list", False, 1, "p.apf", patch_damaged),
    ("a patch made", ["--make-patch=p.apf", "game.arc"], "make-patch", False, 0, "game.arc",
     Bench.edits),
    ("a patch not made over a file", ["--make-patch=p.apf", "game.arc"], "make-patch", False, 1,
     "game.arc", make_patch_there),
    ("a patch made for two releases", RELEASE, "make-patch", False, 0, "game.arc",
     releases_there),
    ("a patch for a release of another entry count", RELEASE, "make-patch", False, 1,
     "game.arc", release_of_another_entry_count),
    ("a listing of a patch for two releases", ["-t", "p.apf"], "list", False, 0, "p.apf",
     release_patch_made),
    ("an apply to the other release", ["--apply=p.apf", "other/game.arc"], "apply", False, 0,
     "other/game.arc", release_patch_made),
    ("a revert from the other release", ["--revert=p.apf", "other/game.arc"], "revert", False,
     0, "other/game.arc", release_patch_applied),
    ("an apply", ["--apply=p.apf", "game.arc"], "apply", False, 0, "game.arc", Bench.patch_made),
    ("an apply refused", ["--apply=p.apf", "game.arc"], "apply", False, 1, "game.arc",
     applied_then_changed),
    ("an apply's dry run", ["-n", "--apply=p.apf", "game.arc"], "apply", True, 0, "game.arc",
     Bench.patch_made),
    ("an apply's dry run refused", ["-n", "--apply=p.apf", "game.arc"], "apply", True, 1,
     "game.arc", applied_then_changed),
    ("a revert", ["--revert=p.apf", "game.arc"], "revert", False, 0, "game.arc",
     Bench.patch_applied),
    ("a revert of a patch not applied", ["--revert=p.apf", "game.arc"], "revert", False, 1,
     "game.arc", Bench.patch_made),
    ("a manifest made", ["--make-manifest=m.apm", "game.arc"], "make-manifest", False, 0,
     "game.arc", None),
    ("a manifest not made over a file", ["--make-manifest=m.apm", "game.arc"], "make-manifest",
     False, 1, "game.arc", manifest_made),
    ("a verify", ["--verify=m.apm", "game.arc"], "verify", False, 0, "game.arc", manifest_made),
    ("a verify of another release", ["--verify=m.apm", "--verify=m.apm", "game.arc"], "verify",
     False, 1, "game.arc", manifest_made_then_changed),
    ("a status", ["--status=p.apf", "game.arc"], "status", False, 0, "game.arc",
     Bench.patch_made),
    ("a status of no patch", ["--status=p.apf", "game.arc"], "status", False, 1, "game.arc",
     None),
    # Whether a usage error could tell the mode and the archive is its own matter: the schema
    # holds null to usage errors.
    ("an unknown option", ["--frobnicate", "game.arc"], ANY, False, 2, ANY, None),
    ("no archive operand", ["-v"], ANY, False, 2, None, None),
    ("options of two modes", ["-t", "-x", "game.arc"], ANY, False, 2, ANY, None),
    ("an extraction of an entry past the entry count", ["-x", "-C", "out", "game.arc", "9"],
     "extract", False, 2, "game.arc", None),
]


class Check:
    def __init__(self, source):
        schemas = source / "docs" / "schema"
        self.document_schema = json.loads((schemas / "document.schema.json").read_text())
        self.progress_schema = json.loads((schemas / "progress.schema.json").read_text())
        self.failures = []

    def fail(self, where, what):
        self.failures.append(f"{where}: {what}")

    def schemas_are_sound(self):
        for name, schema in (("document", self.document_schema),
                             ("progress", self.progress_schema)):
            try:
                Draft202012Validator.check_schema(schema)
            except Exception as error:  # noqa: BLE001 - any error of the schema's own is a failure
                self.fail(f"{name}.schema.json", f"not a valid 2020-12 schema: {error}")
        self.document = Draft202012Validator(self.document_schema)
        self.progress = Draft202012Validator(self.progress_schema)

    def errors(self, validator, instance):
        return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                for e in validator.iter_errors(instance)]

    def document_holds(self, where, out, expected, err_lines, version, error_line_checked=True):
        mode, dry_run, status, archive = expected
        text = out.decode("utf-8", errors="strict")
        if not text.endswith("}\n") or text.count("\n") != 1:
            self.fail(where, f"standard output is not one JSON object and a newline: {text!r}")
            return None
        pairs = []
        document = json.loads(text, object_pairs_hook=lambda p: pairs.append(p) or dict(p))
        for problem in self.errors(self.document, document):
            self.fail(where, f"document: {problem}")
        keys = [key for key, _ in pairs[-1]]
        if keys[: len(ENVELOPE)] != ENVELOPE or keys[-1] != "error":
            self.fail(where, f"the document's keys are not in the envelope's order: {keys}")
        wanted = {"mode": mode, "dry_run": dry_run, "status": status, "version": version}
        if not (mode == "list" and document.get("contents") == "patch"):
            wanted["archive"] = archive
        for key, value in wanted.items():
            if value is not ANY and document.get(key) != value:
                self.fail(where, f"{key} is {document.get(key)!r}, not {value!r}")
        error = document.get("error")
        if isinstance(error, dict):
            line = "arcpatch: " + (error["file"] + ": " if error["file"] else "") + error["message"]
            if error_line_checked and line not in err_lines:
                self.fail(where, f"error is no line of standard error: {line!r} in {err_lines}")
            if error["entries"] != sorted(set(error["entries"])):
                self.fail(where, f"error.entries are not ascending: {error['entries']}")
        return document

    def progress_holds(self, where, err, mode, status):
        lines = err.decode("utf-8", errors="strict").splitlines()
        progress = []
        for line in lines:
            if line.startswith("{"):
                record = json.loads(line)
                for problem in self.errors(self.progress, record):
                    self.fail(where, f"progress line {line}: {problem}")
                progress.append(record)
            elif not line.startswith("arcpatch: ") and not line.startswith("usage: "):
                self.fail(where, f"a line of standard error that is neither: {line!r}")
        if status != 2:
            phases = [record.get("phase") for record in progress]
            if phases[:1] != ["starting"] or phases[-1:] != ["done"]:
                self.fail(where, f"the progress lines do not go from starting to done: {phases}")
            if any(record.get("mode") != mode for record in progress):
                self.fail(where, f"a progress line of another mode than {mode}")
        return lines, progress

    def strict(self, where, validator, instance, mutations):
        """Each mutation of a valid instance must fail the schema."""
        if self.errors(validator, instance):
            self.fail(where, "the instance to mutate is not valid to begin with")
            return
        for what, mutate in mutations:
            changed = copy.deepcopy(instance)
            mutate(changed)
            if not self.errors(validator, changed):
                self.fail(where, f"the schema takes a document with {what}")


def stalled_pipe(path):
    """A pipe that nobody reads, filled to the brim: a write to it waits. Returns its reader,
    which keeps it open."""
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    filler = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(filler, b"x" * 4096)
    except BlockingIOError:
        pass
    os.close(filler)
    return reader


def stopped_run(check, tool, root, version):
    """A patch run whose standard error nobody reads waits in its first progress line; SIGTERM
    stops it, and the document says so."""
    where = "a patch run stopped while it waits on its standard error"
    bench = Bench(tool, root)
    bench.edits()
    original = (bench.dir / "game.arc").read_bytes()
    reader = stalled_pipe(bench.dir / "stalled")
    try:
        with open(bench.dir / "stalled", "wb") as err:
            run = subprocess.Popen(tool + ["--json", "--progress=json", "game.arc"], cwd=bench.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        time.sleep(1)  # far longer than it takes to start and reach the full pipe
        run.send_signal(signal.SIGTERM)
        out, _ = run.communicate(timeout=30)
    finally:
        os.close(reader)
    status = 128 + signal.SIGTERM
    if run.returncode != status:
        check.fail(where, f"exit {run.returncode}, not {status} (negative: ended by the signal)")
        return
    if (bench.dir / "game.arc").read_bytes() != original:
        check.fail(where, "the archive changed")
    check.document_holds(where, out, ("patch", False, status, "game.arc"), [], version,
                         error_line_checked=False)


def renamed(key, to):
    def mutate(instance):
        pairs = [(to if k == key else k, v) for k, v in instance.items()]
        instance.clear()
        instance.update(pairs)
    return mutate


def set_to(path, value):
    def mutate(instance):
        *parents, last = path
        for step in parents:
            instance = instance[step]
        instance[last] = value
    return mutate


def hand_made_samples():
    """A patch run's document and a progress line, written out from the contract by hand: the
    schemas must take them, and refuse each one changed."""
    replacement = {"index": 1, "file": "00001.raw", "kind": "append", "offset": 256, "size": 29,
                   "old_size": None, "zero_fill": {"before": 88, "after": 227}}
    document = {"schema": 1, "version": "1.4.0", "mode": "patch", "dry_run": False,
                "archive": "game.arc", "ok": True, "status": 0, "status_name": "done",
                "recovery": None, "replacements": [replacement], "error": None}
    line = {"progress": 1, "mode": "patch", "phase": "placing", "done": 1, "total": 2,
            "bytes_done": 29, "bytes_total": 93, "rate": 0, "eta": None}
    return document, line


def document_mutations(document):
    mutations = [
        ("the key status_name renamed", renamed("status_name", "statusName")),
        ("status a string", set_to(["status"], str(document["status"]))),
        ("ok not what the status says", set_to(["ok"], not document["ok"])),
        ("a key of no mode", set_to(["extra"], None)),
        ("an unknown status name", set_to(["status_name"], "failed")),
        ("the schema version 2", set_to(["schema"], 2)),
    ]
    if document.get("replacements"):
        mutations += [
            ("a replacement's kind renamed", lambda d: d["replacements"][0].update(
                {"sort": d["replacements"][0].pop("kind")})),
            ("a replacement's size a string", set_to(["replacements", 0, "size"], "29")),
            ("a replacement of another kind", set_to(["replacements", 0, "kind"], "moved")),
        ]
    if document.get("error"):
        mutations.append(("error.entries not numbers", set_to(["error", "entries"], ["1"])))
    return mutations


def progress_mutations():
    return [
        ("bytes_done renamed", renamed("bytes_done", "bytes")),
        ("done a string", set_to(["done"], "1")),
        ("an unknown phase", set_to(["phase"], "thinking")),
        ("rate null", set_to(["rate"], None)),
        ("a key more", set_to(["percent"], 50)),
    ]


def main():
    source = Path(sys.argv[1])
    stopped_only = sys.argv[2] == "--stopped"
    # Each run is made in a folder of its own: the program by its full path.
    tool = sys.argv[3 if stopped_only else 2 : -1] + [str(Path(sys.argv[-1]).resolve())]
    check = Check(source)
    check.schemas_are_sound()
    if check.failures:
        print("\n".join(check.failures))
        sys.exit(1)

    version = subprocess.run(tool + ["--version"], capture_output=True, stdin=subprocess.DEVNULL,
                             check=True).stdout.decode().split("\n")[0].removeprefix("arcpatch ")
    if stopped_only:
        root = tempfile.mkdtemp()
        try:
            stopped_run(check, tool, root, version)
        finally:
            shutil.rmtree(root)
        print("\n".join(check.failures) or "the stopped run's document holds to the schema")
        sys.exit(1 if check.failures else 0)

    sample_document, sample_line = hand_made_samples()
    check.strict("the hand-made document", check.document, sample_document,
                 document_mutations(sample_document))
    check.strict("the hand-made progress line", check.progress, sample_line, progress_mutations())

    # Through a launcher (Wine), where each run costs a second or more, the progress lines are
    # checked on the runs with --json only.
    flag_sets = [["--json", "--progress=json"]]
    if len(tool) == 1:
        flag_sets.append(["--progress=json"])
    root = tempfile.mkdtemp()
    try:
        for what, arguments, mode, dry_run, status, archive, prepare in CASES:
            for flags in flag_sets:
                where = f"{what} ({' '.join(flags + arguments)})"
                bench = Bench(tool, root)
                if prepare:
                    prepare(bench)
                done = bench.run(*(flags + arguments))
                if done.returncode != status:
                    check.fail(where, f"exit {done.returncode}, not {status}: "
                                      f"{done.stderr.decode(errors='replace')!r}")
                lines, progress = check.progress_holds(where, done.stderr, mode, status)
                if "--json" not in flags:
                    continue
                document = check.document_holds(where, done.stdout,
                                                (mode, dry_run, done.returncode, archive), lines,
                                                version)
                if document is not None and not check.errors(check.document, document):
                    check.strict(where, check.document, document, document_mutations(document))
                if progress and not check.errors(check.progress, progress[0]):
                    check.strict(where, check.progress, progress[0], progress_mutations())
    finally:
        shutil.rmtree(root)
    if check.failures:
        print("\n".join(check.failures))
        print(f"{len(check.failures)} failures")
        sys.exit(1)
    print(f"{len(CASES)} cases, each with {' and with '.join(map(' '.join, flag_sets))}, hold to "
          "the schemas")


if __name__ == "__main__":
    os.environ.setdefault("LC_ALL", "C.UTF-8")
    main()
