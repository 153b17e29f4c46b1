#!/usr/bin/env python3
"""Times the many scenario's patch run through the Python module, arcpatch.patch() called in
this process, against the command line's run of the same, start to exit. The sides take turns,
each run on a fresh copy of the archive flushed to the disk before the clock starts; the table
gives the median of the module's time over the command line's, turn by turn, for the default call (its
result's replacements left unread: the library keeps their events), the default call with every
replacement read, and one with details=False. A program that uses the module
has its Python running already: the interpreter's start and the import are timed apart."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import bench
import check
import scenarios

REPO = Path(__file__).resolve().parent.parent
TARGET = 1.05


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each side (7)")
    parser.add_argument("--arcpatch", type=Path, default=REPO / "build/default/arcpatch",
                        help="the command line to time (build/default/arcpatch)")
    parser.add_argument("--library", type=Path, default=REPO / "build/default/libarcpatch.so.1",
                        help="the library the module loads (build/default/libarcpatch.so.1)")
    parser.add_argument("--dir", type=Path, help="where to make the test data (a new "
                        "temporary directory, removed afterwards)")
    arguments = parser.parse_args()
    if arguments.runs < 1:
        parser.error("--runs needs at least 1")
    for path in (arguments.arcpatch, arguments.library):
        if not path.is_file():
            parser.error(f"{path} is missing: build it with cmake --workflow --preset default")
    return arguments


def load_module(library):
    os.environ["ARCPATCH_LIBRARY"] = str(library)
    sys.path.insert(0, str(REPO / "python"))
    import arcpatch
    return arcpatch


def module_run(arcpatch, scenario, details, read=False):
    """Seconds of one call, run in the replacements' folder as the command line is; with `read`,
    up to the last of its replacements read."""
    start = time.perf_counter()
    result = arcpatch.patch(scenario.archive, details=details)
    if read:
        for replacement in result.replacements:
            replacement.offset
    return time.perf_counter() - start


def checked(scenario, what):
    wrong = check.problems(scenario)
    if wrong:
        sys.exit(f"{what} gave a wrong archive:\n  " + "\n  ".join(wrong))


def import_seconds(library):
    """A fresh interpreter's start with the import of the module, the median of 5."""
    environment = {**os.environ, "ARCPATCH_LIBRARY": str(library),
                   "PYTHONPATH": str(REPO / "python")}
    seconds = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", "import arcpatch"], env=environment, check=True)
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def main():
    arguments = parse_arguments()
    arcpatch = load_module(arguments.library)
    root = Path(tempfile.mkdtemp(prefix="arcpatch-bench-", dir=arguments.dir))
    try:
        scenario = scenarios.make("many", root)
        os.sync()
        os.chdir(scenario.edits)
        command = bench.arcpatch_command(arguments.arcpatch, scenario)
        sides = {
            "command line": lambda: bench.run(command, scenario.edits),
            "module": lambda: module_run(arcpatch, scenario, True),
            "module, replacements read": lambda: module_run(arcpatch, scenario, True, True),
            "module, details=False": lambda: module_run(arcpatch, scenario, False),
        }
        for name, side in sides.items():
            bench.restore(scenario)
            side()
            checked(scenario, name)
        seconds = {name: [] for name in sides}
        names = list(sides)
        for turn in range(arguments.runs):
            # Each side in each place of the order in turn, so that a drift of the disk
            # favours none.
            for name in names[turn % len(names):] + names[:turn % len(names)]:
                bench.restore(scenario)
                seconds[name].append(sides[name]())
        report(scenario, seconds, arguments.runs, import_seconds(arguments.library))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def report(scenario, seconds, runs, start_seconds):
    cores = len(os.sched_getaffinity(0))
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {cores} cores, {runs} runs of each side, "
          f"{scenario.what}")
    line = seconds["command line"]
    print(f"{'command line':<26} {statistics.median(line) * 1000:>8.1f} ms")
    for name in ("module", "module, replacements read", "module, details=False"):
        ratios = [m / c for m, c in zip(seconds[name], line)]
        ratio = statistics.median(ratios)
        # The target is the default call's; the other two show what details cost.
        verdict = ""
        if name == "module":
            verdict = f"  target <= {TARGET} {'met' if ratio <= TARGET else 'MISSED'}"
        print(f"{name:<26} {statistics.median(seconds[name]) * 1000:>8.1f} ms  ratio "
              f"{ratio:.3f} ({min(ratios):.2f} to {max(ratios):.2f}){verdict}")
    print(f"{'python3 -c import':<26} {start_seconds * 1000:>8.1f} ms (the interpreter's start "
          "and the import, once a program)")


if __name__ == "__main__":
    main()
