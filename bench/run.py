#!/usr/bin/env python3
"""Quillmarsh benchmark: scenarios of growing size, each run with and without the CSV log.

Generates, with quillmarsh-gen, one scenario per station count and variant, all at the same
station density and with traffic in proportion to the station count; runs quillmarsh on each
several times without and with -l; prints one Markdown table of the figures and a line about
the machine. Nothing is asserted: the figures are for reading (docs/performance.md).

  bench/run.py [--build] [--bin-dir DIR] [--sizes 50,100,...] [--runs 3] ...

Peak memory comes from /usr/bin/time -v (Debian package "time"); without it the table shows
"n/a". (The resource usage of a child started from Python is no substitute: its peak includes
the pages of the Python process it was forked from.)
"""

import argparse
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

from timed_run import TIME_PROGRAM, timed_run

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BIN_DIR = os.path.join(REPO, "build-gen-bench")
RANGE = 100.0  # radio range under the default parameters: sqrt(2000 / 0.2)
VARIANTS = ("static", "moving", "pathloss")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", action="store_true",
                   help="configure and build a Release build in --bin-dir first")
    p.add_argument("--bin-dir", default=DEFAULT_BIN_DIR,
                   help="folder holding quillmarsh and quillmarsh-gen (default: %(default)s)")
    p.add_argument("--sizes", default="50,100,200,400,800,1600",
                   help="station counts, comma-separated (default: %(default)s)")
    p.add_argument("--variants", default=",".join(VARIANTS),
                   help="any of static, moving, pathloss (default: %(default)s)")
    p.add_argument("--runs", type=int, default=3,
                   help="runs of each configuration; the table shows the median (default: 3)")
    p.add_argument("--neighbours", type=float, default=8.0,
                   help="mean number of stations within range of a station: sets the density "
                        "(default: %(default)s)")
    p.add_argument("--flows-per-station", type=float, default=0.02,
                   help="traffic flows per station, each of --packets packets "
                        "(default: %(default)s)")
    p.add_argument("--pattern", choices=("sink", "random"), default="random",
                   help="flows to one sink or between random pairs (default: %(default)s)")
    p.add_argument("--packets", type=int, default=1, help="packets per flow (default: 1)")
    p.add_argument("--end-time", type=float, default=1.0,
                   help="simulated seconds; the flows start between 0.1 s and 0.1 s before "
                        "the end (default: %(default)s)")
    p.add_argument("--frame-interval", type=float, default=0.5,
                   help="path loss frame interval of the pathloss variant (default: %(default)s)")
    p.add_argument("--seed", type=int, default=1, help="generator seed (default: 1)")
    p.add_argument("--timeout", type=float, default=900.0,
                   help="seconds after which one run is stopped and reported (default: 900)")
    p.add_argument("--work-dir", help="keep the scenarios and logs here (default: a temporary "
                                      "folder, removed at the end)")
    p.add_argument("--smoke", action="store_true",
                   help="a seconds-long check of the script: sizes 10 and 20, one run each")
    args = p.parse_args(argv)
    if args.smoke:
        args.sizes = "10,20"
        args.runs = 1
    try:
        args.size_list = [int(s) for s in args.sizes.split(",") if s]
    except ValueError:
        p.error("--sizes takes comma-separated integers")
    if not args.size_list or min(args.size_list) < 2:
        p.error("--sizes needs station counts of at least 2")
    args.variant_list = [v for v in args.variants.split(",") if v]
    for v in args.variant_list:
        if v not in VARIANTS:
            p.error("unknown variant '%s' (choose from %s)" % (v, ", ".join(VARIANTS)))
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if args.end_time <= 0.2:
        p.error("--end-time must be above 0.2")
    return args


def build(bin_dir):
    subprocess.run(["cmake", "-S", REPO, "-B", bin_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUILLMARSH_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", bin_dir, "-j", str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)


def area_for(stations, neighbours):
    """Width and height (3:2) giving the density at which a station has about that many
    stations within range."""
    area = stations * math.pi * RANGE * RANGE / neighbours
    return round(math.sqrt(area * 1.5), 3), round(math.sqrt(area / 1.5), 3)


def generate(args, gen, variant, stations, folder):
    width, height = area_for(stations, args.neighbours)
    flows = max(1, int(round(stations * args.flows_per_station)))
    name = os.path.join(folder, "%s_%d" % (variant, stations))
    command = [gen, "--seed", str(args.seed), "-o", name + ".txt", "-n", str(stations),
               "--width", str(width), "--height", str(height), "--pattern", args.pattern,
               "--flows", str(flows), "--packets", str(args.packets), "--start", "0.1",
               "--start-spread", "%g" % (args.end_time - 0.2), "--interval", "0.1",
               "--hops-limit", "-1", "--end-time", "%g" % args.end_time]
    path_loss = None
    if variant == "moving":
        command += ["--motion", "moving", "--min-speed", "1", "--max-speed", "5"]
    if variant == "pathloss":
        path_loss = name + ".pl"
        command += ["-p", path_loss, "--frame-interval", "%g" % args.frame_interval]
    subprocess.run(command, check=True)
    return name + ".txt", path_loss, flows * args.packets


def run_once(args, sim, scenario, path_loss, log, folder):
    """Runs quillmarsh once; gives (wall seconds, peak resident KiB, standard output)."""
    command = [sim, "-i", scenario]
    if path_loss:
        command += ["-p", path_loss]
    if log:
        command += ["-l", log]
    done = timed_run(command, args.timeout, folder)
    if done.returncode != 0:
        raise RuntimeError("%s exits with %d (stopped after %g s?): %s" % (
            " ".join(command), done.returncode, args.timeout,
            done.stdout.decode()[-300:] + done.stderr[-300:]))
    return done.wall, done.peak_kib, done.stdout


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def machine_line(bin_dir):
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = ", %.0f GiB memory" % (kib / 1048576.0)
    except (OSError, ValueError, IndexError):
        pass
    compiler = ""
    cache = os.path.join(bin_dir, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            for line in f:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    path = line.split("=", 1)[1].strip()
                    try:
                        version = subprocess.run([path, "--version"], capture_output=True,
                                                 text=True).stdout.splitlines()[0]
                        compiler = ", " + version
                    except (OSError, IndexError):
                        pass
    return "%s, %d logical CPUs%s, %s %s%s" % (cpu, os.cpu_count() or 0, memory,
                                               platform.system(), platform.release(), compiler)


def main(argv):
    args = parse_args(argv)
    if args.build:
        build(args.bin_dir)
    sim = os.path.join(args.bin_dir, "quillmarsh")
    gen = os.path.join(args.bin_dir, "quillmarsh-gen")
    for program in (sim, gen):
        if not os.access(program, os.X_OK):
            sys.exit("%s is missing: build it (bench/run.py --build) or give --bin-dir" % program)
    if not os.access(TIME_PROGRAM, os.X_OK):
        print("note: %s not found (install the Debian package 'time'); peak memory is not "
              "measured" % TIME_PROGRAM, file=sys.stderr)

    folder = args.work_dir or tempfile.mkdtemp(prefix="quillmarsh-bench.")
    os.makedirs(folder, exist_ok=True)
    rows = []
    try:
        for variant in args.variant_list:
            for stations in args.size_list:
                scenario, path_loss, items = generate(args, gen, variant, stations, folder)
                log = scenario[:-4] + ".csv"
                events = None
                for with_log in (False, True):
                    walls, peaks, outputs = [], [], set()
                    for _ in range(args.runs):
                        wall, peak, out = run_once(args, sim, scenario, path_loss,
                                                   log if with_log else None, folder)
                        walls.append(wall)
                        peaks.append(peak)
                        outputs.add(out)
                    if len(outputs) != 1:
                        print("warning: %s %d gave different reports from run to run"
                              % (variant, stations), file=sys.stderr)
                    if with_log:
                        events = count_lines(log) - 1  # the header line
                    peak = None if None in peaks else max(peaks)
                    rows.append([variant, stations, items, with_log, None,
                                 statistics.median(walls), peak])
                    print("%-8s %5d stations, log %-3s: %.3f s" % (
                        variant, stations, "on" if with_log else "off",
                        statistics.median(walls)), file=sys.stderr)
                for row in rows[-2:]:
                    row[4] = events
    finally:
        if not args.work_dir:
            shutil.rmtree(folder, ignore_errors=True)

    print("Machine: %s" % machine_line(args.bin_dir))
    print("Runs per configuration: %d (median wall time); end time %g s; seed %d; "
          "%g neighbours in range; %g flows per station (%s), %d packet(s) each"
          % (args.runs, args.end_time, args.seed, args.neighbours, args.flows_per_station,
             "to one sink" if args.pattern == "sink" else "between random pairs", args.packets))
    print()
    print("| variant | stations | traffic items | -l | log lines | wall time [s] | "
          "events/s | peak RSS [MiB] |")
    print("|---|---:|---:|---|---:|---:|---:|---:|")
    for variant, stations, items, with_log, events, wall, peak in rows:
        rate = events / wall if wall > 0 else float("inf")
        shown_peak = "n/a" if peak is None else "%.1f" % (peak / 1024.0)
        print("| %s | %d | %d | %s | %d | %.3f | %.0f | %s |" % (
            variant, stations, items, "yes" if with_log else "no", events, wall, rate,
            shown_peak))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
