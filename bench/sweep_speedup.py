#!/usr/bin/env python3
"""How well quillmarsh-sweep run uses the local cores: one study run with --jobs 1 and with
--jobs N, and the speed-up; then a larger study (200 runs) on N jobs. For each sweep: the wall
time, the CPU time of every program it ran, the mean number of simulations in progress (the
runs' own wall times, from their summaries, over the sweep's wall time: N when no worker ever
waits for the sweep) and the share of the N cores the sweep's processes used.

  bench/sweep_speedup.py [--bin-dir build] [--jobs N] [--small-seeds 32] [--large-seeds 100]

bin-dir holds quillmarsh-sweep, quillmarsh-gen and quillmarsh-run. The runs are scenarios of
60 stations, a fraction of a second each. Other load on the machine
lowers the speed-up and the core share but not the runs in progress; the load average is
printed first. Nothing is asserted: the figures are for reading.
"""

import argparse
import glob
import json
import os
import platform
import resource
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Runs of about the same size, so that the wall time of a parallel sweep is not that of its
# longest run: 60 stations, two retry limits, many seeds.
STUDY = """
output = "out"
seeds = {seeds}
[generator]
stations = 60
flows = 10
packets = 20
interval = 0.5
start-spread = 5
end-time = 60
[set]
retry_limit = [5, 8]
"""


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_sweep(sweep, study, jobs):
    """Wall time, CPU time (of the sweep and every program it ran) and the sum of the runs'
    own wall times of one local sweep."""
    output = os.path.join(os.path.dirname(study), "out")
    shutil.rmtree(output, ignore_errors=True)
    cpu = children_cpu()
    started = time.monotonic()
    subprocess.run([sweep, "run", study, "--jobs", str(jobs), "--progress", "never"],
                   check=True, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - started
    cpu = children_cpu() - cpu
    in_runs = 0.0
    for path in glob.glob(os.path.join(output, "runs", "*", "summary.json")):
        with open(path) as f:
            in_runs += json.load(f)["wall_time_s"]
    return wall, cpu, in_runs


def row(name, runs, jobs, wall, cpu, in_runs, speedup):
    print(f"| {name} | {runs} | {jobs} | {wall:.2f} s | {cpu:.2f} s | {speedup} | "
          f"{in_runs / wall:.1f} | {cpu / (wall * jobs):.0%} |")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin-dir", default=os.path.join(REPO, "build"),
                   help="folder holding the three programs (default: %(default)s)")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                   help="local processes of the parallel sweeps (default: the cores, "
                        "%(default)s)")
    p.add_argument("--small-seeds", type=int, default=32,
                   help="seeds of the study timed with --jobs 1 and N, two runs each "
                        "(default %(default)s)")
    p.add_argument("--large-seeds", type=int, default=100,
                   help="seeds of the study timed with N jobs only (default 100: 200 runs)")
    args = p.parse_args(argv)
    sweep = os.path.join(args.bin_dir, "quillmarsh-sweep")
    for name in ("quillmarsh-sweep", "quillmarsh-gen", "quillmarsh-run"):
        if not os.access(os.path.join(args.bin_dir, name), os.X_OK):
            sys.exit(f"sweep_speedup: no {name} in {args.bin_dir}; build first")

    work = tempfile.mkdtemp(prefix="quillmarsh-sweep-bench.")
    try:
        print(f"{platform.node()}: {os.cpu_count()} cores, {args.jobs} jobs, Python "
              f"{platform.python_version()}, load average {os.getloadavg()[0]:.1f} before")
        print()
        print("| study | runs | jobs | wall time | CPU time | speed-up | runs in progress | "
              "cores used |")
        print("|---|---|---|---|---|---|---|---|")
        small = os.path.join(work, "small", "study.toml")
        os.makedirs(os.path.dirname(small))
        with open(small, "w") as f:
            f.write(STUDY.format(seeds=args.small_seeds))
        runs = 2 * args.small_seeds
        serial = timed_sweep(sweep, small, 1)
        row("small", runs, 1, *serial, "1.00")
        parallel = timed_sweep(sweep, small, args.jobs)
        row("small", runs, args.jobs, *parallel, f"{serial[0] / parallel[0]:.2f}")
        large = os.path.join(work, "large", "study.toml")
        os.makedirs(os.path.dirname(large))
        with open(large, "w") as f:
            f.write(STUDY.format(seeds=args.large_seeds))
        row("large", 2 * args.large_seeds, args.jobs, *timed_sweep(sweep, large, args.jobs),
            "")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
