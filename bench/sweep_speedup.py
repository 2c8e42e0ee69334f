#!/usr/bin/env python3
"""How well quillmarsh-sweep run uses the local cores: one study run with --jobs 1 and with
--jobs N, and the speed-up; then a larger study on N jobs with the share of the N cores its
runs kept busy (their CPU time over N x the wall time).

  bench/sweep_speedup.py [--bin-dir build] [--jobs N] [--small-seeds 4] [--large-seeds 10]

bin-dir holds quillmarsh-sweep, quillmarsh-gen and quillmarsh-run. Each run is a scenario of
40 to 100 stations that takes a fraction of a second. Nothing is asserted: the figures are for
reading.
"""

import argparse
import os
import platform
import resource
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

STUDY = """
output = "out"
seeds = {seeds}
[generator]
stations = [40, 60, 80, 100]
flows = 10
packets = 20
interval = 0.5
start-spread = 5
end-time = 60
[set]
retry_limit = [1, 3, 5, 7, 9]
"""


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_sweep(sweep, study, jobs):
    """Wall time and CPU time (of the sweep and every program it ran) of one local sweep."""
    shutil.rmtree(os.path.join(os.path.dirname(study), "out"), ignore_errors=True)
    cpu = children_cpu()
    started = time.monotonic()
    subprocess.run([sweep, "run", study, "--jobs", str(jobs), "--progress", "never"],
                   check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - started, children_cpu() - cpu


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin-dir", default=os.path.join(REPO, "build"),
                   help="folder holding the three programs (default: %(default)s)")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                   help="local processes of the parallel sweeps (default: the cores, "
                        "%(default)s)")
    p.add_argument("--small-seeds", type=int, default=2,
                   help="seeds of the study timed with --jobs 1 and N (20 runs per seed)")
    p.add_argument("--large-seeds", type=int, default=10,
                   help="seeds of the study timed with N jobs only (default 10: 200 runs)")
    args = p.parse_args(argv)
    sweep = os.path.join(args.bin_dir, "quillmarsh-sweep")
    for name in ("quillmarsh-sweep", "quillmarsh-gen", "quillmarsh-run"):
        if not os.access(os.path.join(args.bin_dir, name), os.X_OK):
            sys.exit(f"sweep_speedup: no {name} in {args.bin_dir}; build first")

    work = tempfile.mkdtemp(prefix="quillmarsh-sweep-bench.")
    try:
        print(f"{platform.node()}: {os.cpu_count()} cores, {args.jobs} jobs, "
              f"Python {platform.python_version()}")
        print()
        print("| study | runs | jobs | wall time | CPU time | speed-up | cores busy |")
        print("|---|---|---|---|---|---|---|")
        small = os.path.join(work, "small", "study.toml")
        os.makedirs(os.path.dirname(small))
        with open(small, "w") as f:
            f.write(STUDY.format(seeds=args.small_seeds))
        runs = 20 * args.small_seeds
        serial, serial_cpu = timed_sweep(sweep, small, 1)
        print(f"| small | {runs} | 1 | {serial:.2f} s | {serial_cpu:.2f} s | 1.00 | "
              f"{serial_cpu / serial:.0%} of 1 |")
        parallel, parallel_cpu = timed_sweep(sweep, small, args.jobs)
        print(f"| small | {runs} | {args.jobs} | {parallel:.2f} s | {parallel_cpu:.2f} s | "
              f"{serial / parallel:.2f} | {parallel_cpu / (parallel * args.jobs):.0%} of "
              f"{args.jobs} |")
        large = os.path.join(work, "large", "study.toml")
        os.makedirs(os.path.dirname(large))
        with open(large, "w") as f:
            f.write(STUDY.format(seeds=args.large_seeds))
        runs = 20 * args.large_seeds
        wall, cpu = timed_sweep(sweep, large, args.jobs)
        print(f"| large | {runs} | {args.jobs} | {wall:.2f} s | {cpu:.2f} s | "
              f"{cpu / wall:.2f} (CPU / wall) | {cpu / (wall * args.jobs):.0%} of "
              f"{args.jobs} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
