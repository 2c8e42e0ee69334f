#!/usr/bin/env python3
"""Runs the commands of the user's guide chapter "Mobility and traffic models" and checks it.

Makes the chapter's examples (a setdest import, the traffic models, a study of scenario seeds
and run seeds) and its speed study (examples/speed-study.py) with the programs of a build
folder, builds every table row, plan line and sentence with a figure that the chapter quotes
from the runs, and fails (exit status 1, the lines as they should read on standard output) when
one does not stand in the chapter word for word, or a command of the script is not among the
chapter's commands. Unless --check-only is given it then draws the chapter's two pictures with
quillmarsh-plot into PICTURE_DIR.

  docs/make-mobility-figures.py [--quick] [--check-only] [--print] [--jobs N]
                                [BUILD_DIR [PICTURE_DIR]]

BUILD_DIR holds quillmarsh-gen, quillmarsh-run, quillmarsh-sweep and quillmarsh-plot (default:
build); PICTURE_DIR is where the pictures go (default: docs/images/mobility). --quick checks
only what cheap runs give (the examples and the two runs shown command by command, a few
seconds in all), as the test of the chapter does; the study's table needs the full study, 160
runs of well under a second each.
"""

import argparse
import csv
import importlib.util
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

from guide_chapter import chapter_commands, chapter_text

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHAPTER = "## Mobility and traffic models"
STUDY_SEEDS = 20

# The setdest trace of the chapter: two stations that meet and part again.
MEET_TRACE = """\
# two stations that meet in the middle and part again; node 2 stays at rest
$node_(0) set X_ 50.0
$node_(0) set Y_ 200.0
$node_(0) set Z_ 0.0
$node_(1) set X_ 550.0
$node_(1) set Y_ 200.0
$node_(1) set Z_ 0.0
$node_(2) set X_ 300.0
$node_(2) set Y_ 380.0
$node_(2) set Z_ 0.0
$ns_ at 1.0 "$node_(0) setdest 250.0 200.0 25.0"
$ns_ at 1.0 "$node_(1) setdest 320.0 200.0 25.0"
$ns_ at 20.0 "$node_(1) setdest 550.0 20.0 20.0"
"""

# The study file of the chapter's scenario seeds and run seeds.
SEEDS_STUDY = """\
output = "seeds"
scenario_seeds = 3              # quillmarsh-gen --seed: placement, flows, headings, speeds
seeds = 2                       # quillmarsh-run --seed: backoff times, route lifetimes

[generator]
stations = 40
flows = 10
packets = 30
start = 5
start-spread = 5
end-time = 60
motion = "moving"
min-speed = 0.5
max-speed = 10
"""

# The traffic models of the chapter, each on the same 20 stations and 4 flows.
TRAFFIC = (
    ("cbr", ["--traffic", "cbr", "--packets", "30", "--interval", "1"]),
    ("poisson", ["--traffic", "poisson", "--rate", "1"]),
    ("onoff", ["--traffic", "on-off", "--rate", "2"]),
    ("pareto", ["--traffic", "on-off", "--periods", "pareto", "--rate", "2"]),
)


def load_study_program():
    """examples/speed-study.py as a module, so that the chapter's commands are its own."""
    path = os.path.join(ROOT, "examples", "speed-study.py")
    module_place = importlib.util.spec_from_file_location("speed_study", path)
    module = importlib.util.module_from_spec(module_place)
    module_place.loader.exec_module(module)
    return module


class Runner:
    """Runs the chapter's commands in a scratch folder and notes each one."""

    def __init__(self, bin_dir, work):
        self.bin_dir = bin_dir
        self.work = work
        self.commands = []

    def __call__(self, command, folder=None, shown=True, quiet=True):
        if shown:
            self.commands.append(command)
        done = subprocess.run([os.path.join(self.bin_dir, command[0])] + command[1:],
                              cwd=os.path.join(self.work, folder or ""),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("make-mobility-figures: %s failed (exit status %d): %s"
                     % (" ".join(command), done.returncode, done.stderr.strip()))
        return done.stdout + ("" if quiet else done.stderr)

    def summary(self, path):
        with open(os.path.join(self.work, path), encoding="utf-8") as f:
            return json.load(f)


def percent(ratio):
    return "%.1f %%" % (100.0 * ratio)


def example_runs(runner, study, lines):
    """The two runs of the study that the chapter shows command by command."""
    for model in study.MODELS:
        folder = "example-" + model
        os.makedirs(os.path.join(runner.work, folder))
        runner(study.generator_command(model, 20, 1), folder)
        runner(study.run_command(model), folder)
        summary = runner.summary(os.path.join(folder, "summary.json"))
        left = len(study.stations_that_left(os.path.join(runner.work, folder, "trace.csv")))
        lines.append("| %s | %d of %d | %s | %d |" % (
            "straight line" if model == "straight" else "random waypoint", left,
            study.STATIONS, percent(summary["delivery_ratio"]["of_due"]),
            summary["drops"]["left_area"]))


def setdest_example(runner, lines):
    with open(os.path.join(runner.work, "meet.tcl"), "w", encoding="utf-8") as f:
        f.write(MEET_TRACE)
    lines += ["    " + line for line in MEET_TRACE.splitlines()]
    runner(["quillmarsh-gen", "-o", "meet.txt", "--mobility", "setdest", "--mobility-in",
            "meet.tcl", "--mobility-out", "meet.plan", "--pattern", "fixed", "--pairs", "0-1",
            "--packets", "30", "--end-time", "40"])
    with open(os.path.join(runner.work, "meet.plan"), encoding="utf-8") as f:
        lines += ["    " + line for line in f.read().splitlines()]
    runner(["quillmarsh-run", "meet.txt", "--mobility", "meet.plan", "--summary", "meet.json",
            "--items", "meet-items.csv", "--quiet"])
    with open(os.path.join(runner.work, "meet-items.csv"), newline="", encoding="utf-8") as f:
        items = list(csv.DictReader(f))
    arrived = [item for item in items if item["delivered"] == "1"]
    first = min(float(item["delivery_time"]) for item in arrived)
    waited = sum(1 for item in arrived if float(item["scheduled_time"]) < first)
    last = max(int(float(item["scheduled_time"])) for item in arrived)
    lines.append("%d of the %d packets arrive: the %d that waited for a route at %.1f s, when "
                 "the two meet," % (len(arrived), len(items), waited, first))
    lines.append("then one a second up to the packet of %d s: station 1 turns away at 20 s"
                 % last)


def traffic_examples(runner, lines):
    for name, options in TRAFFIC:
        file = "traffic-%s.txt" % name
        runner(["quillmarsh-gen", "-o", file, "-n", "20", "--flows", "4"] + options +
               ["--start", "5", "--end-time", "35", "--seed", "2"])
        # The chapter gives these runs as one pattern, traffic-NAME.
        runner(["quillmarsh-run", file, "--summary", "traffic-%s.json" % name, "--quiet"],
               shown=False)
        summary = runner.summary("traffic-%s.json" % name)
        lines.append("| `%s` | %d | %s |" % (" ".join(options),
                                             summary["scheduling"]["scheduled"]["count"],
                                             percent(summary["delivery_ratio"]["of_due"])))


def seeds_example(runner, study, lines):
    """The study of scenario seeds and run seeds, and that its runs of run seed 1 are the
    speed study's runs (the same generator options, the same seeds)."""
    with open(os.path.join(runner.work, "seeds.toml"), "w", encoding="utf-8") as f:
        f.write(SEEDS_STUDY)
    lines += ["    " + line for line in SEEDS_STUDY.splitlines()]
    printed = runner(["quillmarsh-sweep", "plan", "seeds.toml"], quiet=False)
    lines += ["    " + line.replace(runner.work, "/home/me") for line in printed.splitlines()]
    runner(["quillmarsh-sweep", "run", "seeds.toml"])
    runner(["quillmarsh-sweep", "collect", "seeds.toml"])
    with open(os.path.join(runner.work, "seeds", "results.csv"), newline="",
              encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    delivered = {(row["scenario_seed"], row["seed"]): int(row["scheduling.delivered.count"])
                 for row in rows}
    scenarios = [delivered[(s, "1")] for s in ("1", "2", "3")]
    apart = [abs(delivered[(s, "1")] - delivered[(s, "2")]) for s in ("1", "2", "3")]
    lines.append("same generator options and seeds). Here the scenario decides more than the "
                 "run's draws: %d to" % min(scenarios))
    lines.append("%d packets between the scenarios, %d to %d between the two run seeds of one. "
                 "Vary the" % (max(scenarios), min(apart), max(apart)))
    for row in rows:
        lines.append("| %s | %s | %s of %s | %s |" % (
            row["scenario_seed"], row["seed"], row["scheduling.delivered.count"],
            row["scheduling.scheduled.count"], row["transmissions.collision.count"]))
        if row["seed"] == "1":
            folder = "same-%s" % row["scenario_seed"]
            os.makedirs(os.path.join(runner.work, folder))
            runner(study.generator_command("straight", 10, int(row["scenario_seed"])),
                   folder, shown=False)
            runner(study.run_command("straight"), folder, shown=False)
            summary = runner.summary(os.path.join(folder, "summary.json"))
            if str(summary["scheduling"]["delivered"]["count"]) != \
                    row["scheduling.delivered.count"]:
                sys.exit("make-mobility-figures: the sweep's run %s is not the speed study's"
                         % row["run"])


def mean_interval(values):
    """The mean and the half-width of its 95% Student-t interval (two values at least)."""
    from quillmarsh import stats  # the interval the pictures draw
    _, mean, _, half = stats.mean_confidence_interval(values)
    return mean, half


def study_table(runner, study, jobs, lines):
    runner(["speed-study.py", "--seeds", str(STUDY_SEEDS), "--jobs", str(jobs)], shown=False)
    with open(os.path.join(runner.work, "speed-study", "results.csv"), newline="",
              encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    for speed in study.MAX_SPEEDS:
        cells = [str(speed)]
        for model in study.MODELS:
            group = [r for r in rows if r["mobility"] == model and r["max-speed"] == str(speed)]
            for name in ("left_share", "delivery_ratio.of_due"):
                mean, half = mean_interval([float(r[name]) for r in group])
                cells.append("%.1f ± %.1f %%" % (100.0 * mean, 100.0 * half))
        lines.append("| " + " | ".join(cells) + " |")
    return rows


def study_claims(rows):
    """The chapter's words about the study's means; gives the number of those that fail."""
    def mean(model, speed, name):
        return statistics.mean(float(r[name]) for r in rows
                               if r["mobility"] == model and r["max-speed"] == str(speed))
    claims = [
        ("about three quarters of the stations leave at speed 20 under straight lines",
         0.7 <= mean("straight", 20, "left_share") <= 0.8),
        ("the ratio under straight lines at 20 is below a fifth of that at 1",
         mean("straight", 20, "delivery_ratio.of_due") <
         0.2 * mean("straight", 1, "delivery_ratio.of_due")),
        ("no station leaves under random waypoint",
         all(float(r["left_share"]) == 0 for r in rows if r["mobility"] == "random-waypoint")),
        ("random waypoint's ratio falls by less than a third from 1 to 20",
         mean("random-waypoint", 20, "delivery_ratio.of_due") >
         (2 / 3) * mean("random-waypoint", 1, "delivery_ratio.of_due")),
    ]
    for claim, holds in claims:
        if not holds:
            print("make-mobility-figures: the chapter says that %s; the runs do not" % claim)
    return sum(1 for _, holds in claims if not holds)


PICTURES = (
    ["quillmarsh-plot", "sweep", "speed-study/results.csv", "--x", "max-speed",
     "--y", "left_share", "--by", "mobility", "--ylabel", "Share of the stations that left",
     "--out", "pictures", "--format", "png"],
    ["quillmarsh-plot", "sweep", "speed-study/results.csv", "--x", "max-speed",
     "--y", "delivery_ratio.of_due", "--by", "mobility", "--out", "pictures",
     "--format", "png"],
)


def check(lines, commands, chapter):
    """Every line and command in the chapter; gives the number of faults."""
    faults = 0
    text = set(chapter.splitlines())
    for line in lines:
        if line not in text and line.strip() not in {t.strip() for t in text}:
            print("make-mobility-figures: the chapter should have the line\n  %s" % line)
            faults += 1
    known = chapter_commands(chapter)
    for command in commands:
        shown = shlex.join(command)
        if shown not in known:
            print("make-mobility-figures: the chapter should show the command\n  %s" % shown)
            faults += 1
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"),
                        help="folder of the programs (default: build)")
    parser.add_argument("pictures", nargs="?",
                        default=os.path.join(ROOT, "docs", "images", "mobility"),
                        help="where the pictures go (default: docs/images/mobility)")
    parser.add_argument("--quick", action="store_true",
                        help="only what cheap runs give; implies --check-only")
    parser.add_argument("--check-only", action="store_true", help="draw no pictures")
    parser.add_argument("--print", action="store_true", help="print every line checked")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="runs of the study at once (default: one per core)")
    args = parser.parse_args(argv)
    bin_dir = os.path.abspath(args.build)
    for program in ("quillmarsh-gen", "quillmarsh-run", "quillmarsh-sweep", "quillmarsh-plot"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print("make-mobility-figures: no %s in %s (build first)" % (program, bin_dir),
                  file=sys.stderr)
            return 2
    sys.path.insert(0, os.path.join(bin_dir, "python"))
    study = load_study_program()
    chapter = chapter_text(CHAPTER, 'make-mobility-figures')
    lines = []
    with tempfile.TemporaryDirectory(prefix="quillmarsh-mobility.") as work:
        # The study program finds the programs on PATH, as the chapter runs it.
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
        runner = Runner(bin_dir, work)
        example_runs(runner, study, lines)
        setdest_example(runner, lines)
        traffic_examples(runner, lines)
        seeds_example(runner, study, lines)
        if not args.quick:
            study_program = Runner(os.path.join(ROOT, "examples"), work)
            claim_faults = study_claims(study_table(study_program, study, args.jobs, lines))
            for command in PICTURES:
                runner(command)
        if args.print:
            print("\n".join(lines))
        faults = check(lines, runner.commands, chapter) + (0 if args.quick else claim_faults)
        if faults:
            print("make-mobility-figures: %d line(s) or command(s) differ from the chapter"
                  % faults)
            return 1
        if not (args.quick or args.check_only):
            os.makedirs(args.pictures, exist_ok=True)
            for name in os.listdir(os.path.join(work, "pictures")):
                shutil.copy(os.path.join(work, "pictures", name), args.pictures)
            print("make-mobility-figures: pictures in %s" % os.path.abspath(args.pictures))
    print("make-mobility-figures: every figure of the chapter agrees with the runs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
