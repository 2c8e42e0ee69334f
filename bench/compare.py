#!/usr/bin/env python3
"""Side-by-side timing of two quillmarsh builds on the same scenarios, with a byte-identity check.

For each station count (at constant density, traffic growing with the count) and variant, the
scenario is generated once with quillmarsh-gen; then the two builds run it alternately, each
--runs times with -l, and the table shows the median wall time of each, their ratio, and whether
standard output, exit status and log were the same bytes. Nothing is asserted on times; a
difference in bytes makes the exit status 1.

  bench/compare.py --old OLD/quillmarsh --new NEW/quillmarsh --gen NEW/quillmarsh-gen
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

RANGE = 100.0  # radio range under the default parameters


def run(binary, scenario, log, pathloss):
    args = [binary, "-i", scenario, "-l", log]
    if pathloss:
        args += ["-p", pathloss]
    started = time.perf_counter()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    elapsed = time.perf_counter() - started
    with open(log, "rb") as f:
        logged = f.read()
    return elapsed, done.returncode, done.stdout, logged


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--old", required=True, help="quillmarsh before the change")
    p.add_argument("--new", required=True, help="quillmarsh after the change")
    p.add_argument("--gen", required=True, help="quillmarsh-gen")
    p.add_argument("--sizes", default="50,100,200,400,800,1600")
    p.add_argument("--variants", default="static,moving,pathloss")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--neighbours", type=float, default=8.0,
                   help="mean number of stations within range of a station")
    p.add_argument("--flows-per-station", type=float, default=0.25)
    p.add_argument("--end-time", type=float, default=5.0)
    args = p.parse_args(argv)

    work = tempfile.mkdtemp(prefix="quillmarsh-compare.")
    print("| stations | variant | old (s) | new (s) | old / new | same bytes |")
    print("|---:|---|---:|---:|---:|---|")
    all_same = True
    for n in [int(s) for s in args.sizes.split(",") if s]:
        side = math.sqrt(n * math.pi * RANGE * RANGE / args.neighbours)
        flows = max(1, round(n * args.flows_per_station))
        for variant in [v for v in args.variants.split(",") if v]:
            scenario = os.path.join(work, "%s_%d.txt" % (variant, n))
            pathloss = os.path.join(work, "%s_%d.pl" % (variant, n)) if variant == "pathloss" else None
            gen = [args.gen, "-o", scenario, "--seed", "1", "-n", str(n),
                   "--width", "%.3f" % side, "--height", "%.3f" % side,
                   "--flows", str(flows), "--packets", "3", "--start", "0.5",
                   "--start-spread", "%.3f" % (args.end_time / 2), "--interval", "0.5",
                   "--end-time", "%.3f" % args.end_time]
            if variant == "moving":
                gen += ["--motion", "moving", "--leave-share", "0.1"]
            if pathloss:
                gen += ["-p", pathloss, "--frame-interval", "1"]
            subprocess.run(gen, check=True, stdout=subprocess.DEVNULL)
            times = {"old": [], "new": []}
            results = {}
            for _ in range(args.runs):
                for which in ("old", "new"):
                    log = os.path.join(work, "%s.csv" % which)
                    elapsed, status, out, logged = run(getattr(args, which), scenario, log,
                                                       pathloss)
                    times[which].append(elapsed)
                    results[which] = (status, out, logged)
            same = results["old"] == results["new"]
            all_same &= same
            old = statistics.median(times["old"])
            new = statistics.median(times["new"])
            print("| %d | %s | %.3f | %.3f | %.2f | %s |" % (
                n, variant, old, new, old / new if new > 0 else float("inf"),
                "yes" if same else "NO"), flush=True)
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
