#!/usr/bin/env python3
"""Times arcpatch against plain tools that move the same bytes with the same durability: `cat`
onto the archive then `sync -d` for appends, `dd conv=notrunc,fdatasync` for a rewrite in place.
The two take turns, each run on a fresh copy of the archive; the table gives the median of
arcpatch's time over the baseline's and arcpatch's peak resident memory."""

import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import check
import scenarios
import syscalls

REPO = Path(__file__).resolve().parent.parent
GNU_TIME = "/usr/bin/time"
# scenario -> (largest ratio, largest peak in MiB or None)
# where the count of system calls per replacement is shown: small files, nothing else to count
SYSCALL_SCENARIOS = {"many", "sparse", "unchanged"}
TARGETS = {"many": (0.5, None), "large": (0.85, 8), "movie": (1.1, 8), "movie-nj": (1.1, 8),
           "sparse": (1.5, None), "extract": (1.2, 8), "unchanged": (1.2, 8),
           "verify": (1.2, 64)}


def restore(scenario):
    """A fresh copy of the archive, on the disk before the clock starts, so that no run pays
    for flushing what the copy left behind. A verify changes nothing: its archive is copied
    once, and stays in the page cache from run to run."""
    if scenario.verify and scenario.archive.exists():
        return
    scenario.archive.unlink(missing_ok=True)
    shutil.copyfile(scenario.original, scenario.archive)
    if scenario.extract:
        shutil.rmtree(scenario.extracted, ignore_errors=True)
        scenario.extracted.mkdir()
    descriptor = os.open(scenario.archive, os.O_RDONLY)
    os.fsync(descriptor)
    os.close(descriptor)
    os.sync()
    scenario.restored_mtime = os.stat(scenario.archive).st_mtime_ns


def run(command, directory):
    """Seconds that one run of `command` in `directory` takes, start to exit."""
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        finished = subprocess.run(command, cwd=directory, stdout=null, stderr=errors)
        seconds = time.perf_counter() - start
        if finished.returncode != 0:
            errors.seek(0)
            sys.exit(f"{command[0]} exited with {finished.returncode}: "
                     f"{errors.read().decode(errors='replace').strip()}")
    return seconds


def peak_kib(command, directory):
    """Peak resident KiB of one run of `command`. GNU time measures it: a child started straight
    from this script would be charged with the script's own memory, which it shares until exec."""
    with tempfile.NamedTemporaryFile() as report:
        run([GNU_TIME, "-f", "%M", "-o", report.name, *command], directory)
        return int(Path(report.name).read_text().split()[-1])


def arcpatch_command(binary, scenario):
    if scenario.verify:
        return [str(binary), f"--verify={scenario.manifest}", str(scenario.archive)]
    if scenario.extract:
        return [str(binary), "-x", "-C", str(scenario.extracted), str(scenario.archive)]
    options = [] if scenario.journal else ["--no-journal"]
    if scenario.unchanged:
        options.append("--skip-unchanged")
    return [str(binary), *options, str(scenario.archive)]


def verify_and_peak(binary, scenario):
    """arcpatch's peak resident KiB, from a run whose result is checked."""
    restore(scenario)
    peak = peak_kib(arcpatch_command(binary, scenario), scenario.edits)
    wrong = check.problems(scenario)
    if wrong:
        sys.exit(f"{scenario.name}: arcpatch gave a wrong archive:\n  " + "\n  ".join(wrong))
    return peak


def measure(binary, scenario, runs):
    """Seconds of each side, run by run."""
    commands = {"arcpatch": arcpatch_command(binary, scenario), "baseline": scenario.baseline()}
    seconds = {name: [] for name in commands}
    for turn in range(runs):
        # Taking turns in both orders keeps a drift of the disk from favouring either side.
        order = ["arcpatch", "baseline"] if turn % 2 == 0 else ["baseline", "arcpatch"]
        for name in order:
            restore(scenario)
            seconds[name].append(run(commands[name], scenario.edits))
    return seconds


def verdict(name, ratio, peak_mib):
    most_ratio, most_peak = TARGETS[name]
    target = f"<= {most_ratio}" + (f" ({most_peak} MiB)" if most_peak else "")
    met = ratio <= most_ratio and (most_peak is None or peak_mib <= most_peak)
    return target, "met" if met else "MISSED"


def milliseconds(values):
    return f"{statistics.median(values) * 1000:>9.1f} ms"


def bench(binary, scenario, runs, smoke):
    if scenario.verify:
        restore(scenario)
        run([str(binary), f"--make-manifest={scenario.manifest}", str(scenario.archive)],
            scenario.edits)
    peak_mib = verify_and_peak(binary, scenario) / 1024
    if not smoke:
        restore(scenario)
        run(scenario.baseline(), scenario.edits)
    seconds = measure(binary, scenario, runs)
    ratio = statistics.median(a / b for a, b in zip(seconds["arcpatch"], seconds["baseline"]))
    target, met = verdict(scenario.name, ratio, peak_mib)
    print(f"{scenario.name:<9} {ratio:>6.2f} {peak_mib:>7.1f} MiB"
          f" {milliseconds(seconds['arcpatch'])} {milliseconds(seconds['baseline'])}"
          f"  {target:<16} {'' if smoke else met:<6}  {scenario.what}", flush=True)


def count_syscalls(binary, scenario):
    calls = syscalls.per_replacement(arcpatch_command(binary, scenario), scenario, restore)
    print(f"{scenario.name}: system calls per replacement, beyond a run without any: "
          f"{syscalls.summary(calls)}", flush=True)


def install_missing_tools():
    """GNU time measures the peak memory and strace counts the system calls; a fresh Debian
    machine may lack either."""
    missing = [package for package, tool in (("time", GNU_TIME), ("strace", "strace"))
               if shutil.which(tool) is None]
    if missing:
        print(f"installing {', '.join(missing)}", flush=True)
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing],
                       check=True, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("scenarios", nargs="*", metavar="scenario",
                        help=f"{', '.join(scenarios.MAKERS)} (all when none is named)")
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each side (7)")
    parser.add_argument("--arcpatch", type=Path, default=REPO / "build/default/arcpatch",
                        help="the binary to time (build/default/arcpatch)")
    parser.add_argument("--dir", type=Path, help="where to make the test data (a new "
                        "temporary directory, removed afterwards)")
    parser.add_argument("--smoke", action="store_true",
                        help="only see that it works: the sparse scenario, one run, no targets")
    arguments = parser.parse_args()
    if arguments.runs < 1:
        parser.error("--runs needs at least 1")
    unknown = set(arguments.scenarios) - set(scenarios.MAKERS)
    if unknown:
        parser.error(f"no such scenario: {', '.join(sorted(unknown))}")
    return arguments


def main():
    arguments = parse_arguments()
    if not arguments.arcpatch.is_file():
        sys.exit(f"{arguments.arcpatch} is missing: build it with cmake --workflow --preset "
                 "default")
    install_missing_tools()
    names = ["sparse"] if arguments.smoke else arguments.scenarios or list(scenarios.MAKERS)
    runs = 1 if arguments.smoke else arguments.runs
    root = Path(tempfile.mkdtemp(prefix="arcpatch-bench-", dir=arguments.dir))
    plural = "" if runs == 1 else "s"
    cores = len(os.sched_getaffinity(0))
    print(f"{datetime.datetime.now():%Y-%m-%d %H:%M}, {cores} cores, {runs} run{plural} of each side")
    print(f"{'':<9} {'ratio':>6} {'peak':>11} {'arcpatch':>12} {'baseline':>12}  target")
    try:
        for name in names:
            scenario = scenarios.make(name, root)
            os.sync()
            bench(arguments.arcpatch, scenario, runs, arguments.smoke)
            if name in SYSCALL_SCENARIOS:
                count_syscalls(arguments.arcpatch, scenario)
            shutil.rmtree(scenario.directory)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
