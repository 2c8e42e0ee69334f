#!/usr/bin/python3
"""What a velocity plan costs: the g200 scenario run by quillmarsh-run without a plan, with a
plan of one change per station per simulated second that leaves every station at rest (the
plan's own cost: its steps and its changes), and with one that sets every station moving in a
new direction each second (what a study pays for mobility on top).

  bench/plan_cost.py [--bin-dir build] [--runs 3]
  taskset -c 0,1 bench/plan_cost.py ...

The variants run in turn, --runs times, and each shows the shortest and the median of its wall
times; the steps of each run are printed beside. Nothing is asserted: the figures are for
reading.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

from python_speed import G200, compare, generate, shown

STATIONS = 200
END_TIME = 60


def write_plan(path, moving, seed=1):
    """One change per station per second; a station's changes fall at its own offset."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write("# time station vx vy\n")
        for station in range(STATIONS):
            offset = rng.randrange(100) / 100.0
            for second in range(END_TIME):
                vx = vy = 0.0
                if moving:
                    vx, vy = rng.uniform(-2.0, 2.0), rng.uniform(-2.0, 2.0)
                out.write(f"{second + offset:.2f} {station} {vx:.3f} {vy:.3f}\n")


def steps_of(program, scenario, plan):
    args = [program, scenario] + (["--mobility", plan] if plan else [])
    line = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return line.split(":")[1].split(",")[0].strip()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin-dir", default="build", help="the build folder (default: %(default)s)")
    p.add_argument("--runs", type=int, default=3, help="runs per figure (default: %(default)s)")
    args = p.parse_args(argv)
    bin_dir = os.path.abspath(args.bin_dir)
    program = os.path.join(bin_dir, "quillmarsh-run")
    with tempfile.TemporaryDirectory(prefix="quillmarsh-plan-cost.") as folder:
        g200 = os.path.join(folder, "g200.txt")
        generate(os.path.join(bin_dir, "quillmarsh-gen"), G200, g200)
        resting = os.path.join(folder, "resting.plan")
        moving = os.path.join(folder, "moving.plan")
        write_plan(resting, moving=False)
        write_plan(moving, moving=True)
        plans = {"no plan": None, "plan, at rest": resting, "plan, moving": moving}
        variants = {name: (lambda plan=plan: subprocess.run(
            [program, g200, "-q"] + (["--mobility", plan] if plan else []), check=True))
            for name, plan in plans.items()}
        times = compare(variants, args.runs)
        print(f"g200 with quillmarsh-run, {STATIONS * END_TIME} changes in a plan; "
              f"{args.runs} runs each")
        base = min(times["no plan"])
        for name, plan in plans.items():
            print(f"{name:<16}{shown(times[name])}  x{min(times[name]) / base:5.2f}  "
                  f"{steps_of(program, g200, plan)}")


if __name__ == "__main__":
    main(sys.argv[1:])
