"""Counts the system calls that arcpatch makes for each replacement, with strace."""

import subprocess
import tempfile
from pathlib import Path


def counts(command, directory):
    """Calls by name that one run of `command` in `directory` makes, as strace -f -c tells."""
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["strace", "-f", "-c", "-o", report.name, *command], cwd=directory,
                       stdout=subprocess.DEVNULL, check=True)
        found = {}
        for line in Path(report.name).read_text().splitlines():
            words = line.split()
            # rows: % time, seconds, usecs/call, calls, [errors,] syscall
            if len(words) >= 5 and words[3].isdigit() and words[-1] != "total":
                found[words[-1]] = int(words[3])
        return found


def per_replacement(command, scenario, restore):
    """The calls a run makes beyond one with no replacements, per replacement, by name."""
    empty = scenario.directory / "no-edits"
    empty.mkdir(exist_ok=True)
    restore(scenario)
    without = counts(command, empty)
    restore(scenario)
    with_all = counts(command, scenario.edits)
    count = len(scenario.replacements)
    return {name: (calls - without.get(name, 0)) / count for name, calls in with_all.items()}


def summary(calls):
    named = sorted(calls.items(), key=lambda item: -item[1])
    parts = ", ".join(f"{name} {share:.2f}" for name, share in named if share >= 0.005)
    return f"{sum(calls.values()):.2f} ({parts})"
