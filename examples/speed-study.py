#!/usr/bin/env python3
"""A speed study: straight-line motion against random waypoint, at four highest speeds.

Makes every run of the study with quillmarsh-gen and quillmarsh-run: 2 mobility models x 4
highest speeds x SEEDS scenario seeds (the generator's seed; the run seed stays 1), 40 stations
in the default area of 600 x 400 with 10 flows of 30 packets. Each run goes into a folder of its
own, OUTPUT/runs/NAME, with its scenario, its plan (random waypoint), its summary and its
position trace; OUTPUT/results.csv then holds one row per run: the varied values, the seeds,
the share of the stations that left the area (stations with a 'leave' row in the trace) and the
summary's main figures, in the form quillmarsh-plot sweep reads.

  examples/speed-study.py [--bin DIR] [--seeds N] [--jobs N] [OUTPUT]

OUTPUT defaults to speed-study in the current folder; DIR is the folder of quillmarsh-gen and
quillmarsh-run (default: found on PATH). Only Python's standard library is needed.
"""

import argparse
import concurrent.futures
import csv
import json
import os
import shutil
import subprocess
import sys

MODELS = ("straight", "random-waypoint")
MAX_SPEEDS = (1, 5, 10, 20)
STATIONS = 40
LOWEST_SPEED = "0.5"
# The scenario every run shares but for its motion: 10 flows of 30 packets one second apart,
# starting between 5 s and 10 s, in a run of 60 s.
COMMON = ["-n", str(STATIONS), "--flows", "10", "--packets", "30", "--interval", "1",
          "--start", "5", "--start-spread", "5", "--end-time", "60"]
# The summary's figures that results.csv carries, after the share that left.
FIGURES = ("delivery_ratio.of_due", "delivery_ratio.of_issued", "delay_s.mean",
           "transmissions.collision.count", "steps")


def generator_command(model, speed, scenario_seed):
    """quillmarsh-gen's arguments for one run, writing scenario.txt (and plan.txt)."""
    command = ["quillmarsh-gen", "-o", "scenario.txt", "--seed", str(scenario_seed)] + COMMON
    if model == "straight":
        return command + ["--motion", "moving", "--min-speed", LOWEST_SPEED,
                          "--max-speed", str(speed)]
    return command + ["--mobility", "random-waypoint", "--mobility-out", "plan.txt",
                      "--speed", "%s:%d" % (LOWEST_SPEED, speed), "--pause", "0:2",
                      "--warm-up", "1000"]


def run_command(model):
    """quillmarsh-run's arguments for one run, in its folder."""
    command = ["quillmarsh-run", "scenario.txt"]
    if model != "straight":
        command += ["--mobility", "plan.txt"]
    return command + ["--seed", "1", "--summary", "summary.json", "--trace", "trace.csv",
                      "--trace-interval", "10", "--quiet"]


def run_name(model, speed, scenario_seed):
    return "mobility=%s_max-speed=%d_scenario_seed=%d_seed=1" % (model, speed, scenario_seed)


def stations_that_left(trace_path):
    """The stations with a 'leave' row in a trace file: those that left the area."""
    with open(trace_path, newline="", encoding="utf-8") as f:
        return {row["station"] for row in csv.DictReader(f) if row["reason"] == "leave"}


def figure(summary, name):
    value = summary
    for key in name.split("."):
        value = value[key]
    return "" if value is None else repr(value) if isinstance(value, float) else str(value)


def one_run(programs, folder, model, speed, scenario_seed):
    """Makes and runs one scenario in its folder and gives its row of results.csv."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for command in (generator_command(model, speed, scenario_seed), run_command(model)):
        done = subprocess.run([programs[command[0]]] + command[1:], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("%s in %s failed (exit status %d): %s"
                               % (command[0], folder, done.returncode, done.stderr.strip()))
    with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    left = len(stations_that_left(os.path.join(folder, "trace.csv")))
    return ([model, str(speed), str(scenario_seed), "1", repr(left / STATIONS)]
            + [figure(summary, name) for name in FIGURES])


def find_programs(bin_dir):
    programs = {}
    for name in ("quillmarsh-gen", "quillmarsh-run"):
        path = os.path.join(bin_dir, name) if bin_dir else shutil.which(name)
        if not path or not os.access(path, os.X_OK):
            where = bin_dir if bin_dir else "PATH"
            sys.exit("speed-study: no %s in %s (build first, or give --bin)" % (name, where))
        programs[name] = os.path.abspath(path)
    return programs


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default="speed-study",
                        help="the study's folder (default: speed-study)")
    parser.add_argument("--bin", help="folder of quillmarsh-gen and quillmarsh-run")
    parser.add_argument("--seeds", type=int, default=10,
                        help="scenario seeds 1 to N of each combination (default: 10)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="runs at once (default: one per core)")
    args = parser.parse_args(argv)
    if args.seeds < 1 or args.jobs < 1:
        parser.error("--seeds and --jobs take a count of at least 1")
    programs = find_programs(args.bin)
    output = os.path.abspath(args.output)
    points = [(m, v, s) for m in MODELS for v in MAX_SPEEDS for s in range(1, args.seeds + 1)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(one_run, programs,
                               os.path.join(output, "runs", run_name(*point)), *point)
                   for point in points]
        try:
            rows = [future.result() for future in futures]
        except RuntimeError as e:
            sys.exit("speed-study: %s" % e)
    results = os.path.join(output, "results.csv")
    with open(results + ".tmp", "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(["mobility", "max-speed", "scenario_seed", "seed", "left_share"]
                        + list(FIGURES))
        writer.writerows(rows)
    os.replace(results + ".tmp", results)
    print("speed-study: %d runs in %s" % (len(rows), results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
