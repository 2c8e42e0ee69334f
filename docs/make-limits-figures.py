#!/usr/bin/env python3
"""Runs the scenarios of the user's guide chapter "The model's limits" and checks its figures.

Generates the chapter's scenarios with quillmarsh-gen, runs them with quillmarsh-run, builds
every table row the chapter quotes from the runs' summaries, items and events, and fails
(exit status 1, the rows as they should read on standard output) when a row does not stand in
the chapter word for word, or a command of the script is not among the chapter's commands.
Unless --check-only is given it then draws the chapter's two pictures into PICTURE_DIR.

  docs/make-limits-figures.py [--quick] [--check-only] [--print] [BUILD_DIR [PICTURE_DIR]]

BUILD_DIR holds quillmarsh-gen and quillmarsh-run (default: build); PICTURE_DIR is where the
pictures go (default: docs/images/limits). --quick checks only the rows whose runs are cheap
(the 50-station scenarios, a few seconds in all), as the test of the chapter does. The
pictures need matplotlib (Debian's python3-matplotlib); the checks need nothing beyond Python.
"""

import argparse
import csv
import json
import os
import re
import subprocess
import sys
import tempfile

from guide_chapter import chapter_commands, chapter_text

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHAPTER = "## The model's limits"

# The constant-density series: the same area per station (about 3,100 square units, so that a
# station has about ten others within the radio range of 100) and one flow per station.
AREAS = {50: ("482", "321.5"), 100: ("681.6", "454.7"), 200: ("964", "643")}


class Scenario:
    """One simulation file made by quillmarsh-gen, and the command line that makes it."""

    def __init__(self, name, stations, width, height, flows, packets=10, interval="1", seed=1):
        self.name = name
        self.stations = stations
        self.area = (width, height)
        self.flows = flows
        self.packets = packets
        self.file = name + ".txt"
        self.command = ["quillmarsh-gen", "-o", self.file, "-n", str(stations),
                        "--width", width, "--height", height, "--flows", str(flows),
                        "--packets", str(packets), "--start", "0", "--start-spread", "50",
                        "--interval", interval, "--hops-limit", "-1", "--end-time", "60",
                        "--seed", str(seed)]


def series(stations, seed=1):
    width, height = AREAS[stations]
    name = "d%d" % stations if seed == 1 else "d%d-seed%d" % (stations, seed)
    return Scenario(name, stations, width, height, stations, seed=seed)


class Runner:
    """Makes scenarios and runs them in a scratch folder, each combination once."""

    def __init__(self, bin_dir, work):
        self.bin_dir = bin_dir
        self.work = work
        self.made = set()
        self.done = {}
        self.commands = []

    def program(self, command):
        return [os.path.join(self.bin_dir, command[0])] + command[1:]

    def make(self, scenario):
        if scenario.file not in self.made:
            subprocess.run(self.program(scenario.command), cwd=self.work, check=True)
            self.made.add(scenario.file)

    def run(self, scenario, sets=(), files=False):
        """The run's summary (a dict), with its items and events read when files is set."""
        key = (scenario.file, tuple(sets), files)
        if key in self.done:
            return self.done[key]
        self.make(scenario)
        stem = scenario.name + "".join("-" + s.replace("=", "") for s in sets)
        command = ["quillmarsh-run", scenario.file]
        for value in sets:
            command += ["--set", value]
        command += ["--summary", stem + ".json"]
        if files:
            command += ["--items", stem + "-items.csv", "--events", stem + "-events.csv"]
        subprocess.run(self.program(command) + ["--quiet"], cwd=self.work, check=True)
        with open(os.path.join(self.work, stem + ".json"), encoding="utf-8") as f:
            result = {"summary": json.load(f)}
        if files:
            result["fates"] = data_fates(os.path.join(self.work, stem + "-items.csv"),
                                         os.path.join(self.work, stem + "-events.csv"))
            os.remove(os.path.join(self.work, stem + "-events.csv"))
            # The runs with files are the ones the chapter shows command by command.
            self.commands += [scenario.command, command]
        self.done[key] = result
        return result


def data_fates(items_path, events_path):
    """Counts the scheduled Data packets by what became of them: delivered, sent at least once
    by their source but never delivered, or never sent by their source (still waiting in its
    buffer for a route when the run ended)."""
    on_air = set()
    with open(events_path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["message_type"] == "data" and row["source"] == row["from"]:
                on_air.add((row["from"], row["message_id"]))
    fates = {"delivered": 0, "lost": 0, "never_sent": 0, "not_issued": 0}
    with open(items_path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["delivered"] == "1":
                fates["delivered"] += 1
            elif row["issued"] != "1":
                fates["not_issued"] += 1
            elif (row["source"], row["message_id"]) in on_air:
                fates["lost"] += 1
            else:
                fates["never_sent"] += 1
    return fates


def count(n):
    return "{:,}".format(n)


def percent(ratio):
    return "%.1f %%" % (100.0 * ratio)


def delivered(summary):
    scheduling = summary["scheduling"]
    return scheduling["delivered"]["count"], scheduling["scheduled"]["count"]


def events_by_type(summary):
    types = summary["packet_types"]
    return [types[t]["count"] for t in ("search_request", "search_response", "data", "ack")]


class Table:
    """Rows of one table of the chapter; each row notes whether its runs are cheap."""

    def __init__(self, name):
        self.name = name
        self.rows = []

    def add(self, cells, cheap):
        self.rows.append(("| " + " | ".join(cells) + " |", cheap))


def density_tables(runner, quick):
    stations_table = Table("delivery and the counted events, by station count")
    fates_table = Table("what became of the Data packets, by station count")
    results = {}
    for n in (50, 100, 200):
        if quick and n != 50:
            continue
        scenario = series(n)
        result = runner.run(scenario, files=True)
        summary, fates = result["summary"], result["fates"]
        results[n] = result
        got, scheduled = delivered(summary)
        transmissions = summary["transmissions"]
        stations_table.add([str(n), "%s × %s" % scenario.area,
                            "%s of %s" % (count(got), count(scheduled)),
                            percent(summary["delivery_ratio"]["of_due"]),
                            count(transmissions["delivered"]["count"]),
                            count(transmissions["collision"]["count"])]
                           + [count(c) for c in events_by_type(summary)], n == 50)
        fates_table.add([str(n), count(fates["delivered"]), count(fates["lost"]),
                         count(fates["never_sent"])], n == 50)
    return [stations_table, fates_table], results


def seeds_table(runner):
    table = Table("50 stations, five generator seeds")
    for seed in range(1, 6):
        summary = runner.run(series(50, seed))["summary"]
        got, scheduled = delivered(summary)
        table.add([str(seed), "%s of %s" % (count(got), count(scheduled)),
                   count(summary["transmissions"]["collision"]["count"])], True)
    return table


# The header parameters the chapter varies on the 100-station file, the default first.
PARAMETERS = (
    ("retry_limit", ("5", "1", "3", "8", "16")),
    ("ack_timeout", ("0.05", "0.01", "0.2")),
    ("data_rate", ("64", "32", "128")),
    ("routing_table_size", ("64", "16", "256")),
    ("discovery_timeout", ("2", "0.5", "5")),
    ("discovery_attempts", ("10", "0", "30")),
    ("buffer_size", ("65536", "8192")),
)


def parameter_row(table, label, summary):
    got, scheduled = delivered(summary)
    table.add([label, "%s of %s" % (count(got), count(scheduled)),
               percent(summary["delivery_ratio"]["of_due"]),
               count(summary["transmissions"]["collision"]["count"]),
               count(events_by_type(summary)[0])], False)


def parameters_table(runner):
    table = Table("100 stations, one header parameter changed")
    values = {}
    for name, choices in PARAMETERS:
        for i, value in enumerate(choices):
            sets = () if i == 0 else ("%s=%s" % (name, value),)
            summary = runner.run(series(100), sets)["summary"]
            label = "`%s=%s`%s" % (name, value, " (default)" if i == 0 else "")
            parameter_row(table, label, summary)
            values.setdefault(name, []).append((float(value), summary))
    return table, values


def traffic_table(runner):
    """The 100-station file with less or more traffic, and on a smaller or larger area."""
    table = Table("100 stations, other traffic and other areas")
    width, height = AREAS[100]
    cases = [Scenario("load1", 100, width, height, 100, 1, "10"),
             Scenario("load5", 100, width, height, 100, 5, "2"),
             Scenario("load20", 100, width, height, 100, 20, "0.5"),
             Scenario("flows10", 100, width, height, 10),
             Scenario("flows25", 100, width, height, 25),
             Scenario("flows50", 100, width, height, 50),
             Scenario("sparse100", 100, "964", "643", 100),
             Scenario("dense100", 100, "482", "321.5", 100)]
    base = series(100).command
    for scenario in cases:
        changed = [(name, value) for name, old, value in
                   zip(base[3::2], base[4::2], scenario.command[4::2]) if value != old]
        label = "`" + " ".join("%s %s" % pair for pair in changed) + "`"
        parameter_row(table, label, runner.run(scenario)["summary"])
    return table


def check(tables, commands, chapter, quick):
    """Every row and command in the chapter; gives the number of faults."""
    faults = 0
    lines = set(line.strip() for line in chapter.splitlines())
    for table in tables:
        for row, cheap in table.rows:
            if quick and not cheap:
                continue
            if row not in lines:
                print("make-limits-figures: the chapter's table (%s) should have the row\n  %s"
                      % (table.name, row))
                faults += 1
    known = chapter_commands(chapter)
    for command in commands:
        text = " ".join(command)
        if text not in known:
            print("make-limits-figures: the chapter should show the command\n  %s" % text)
            faults += 1
    return faults


def draw(pictures, results, values, traffic):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    metadata = {"Software": None}
    stations = sorted(results)
    figure, (left, right) = plt.subplots(1, 2, figsize=(8.4, 3.4), dpi=100)
    kinds = (("delivered", "delivered", "#2a7ab0"),
             ("lost", "sent, never delivered", "#e08a2c"),
             ("never_sent", "never sent (no route)", "#b8b8b8"))
    positions = range(len(stations))
    bottom = [0.0] * len(stations)
    for key, label, colour in kinds:
        shares = [100.0 * results[n]["fates"][key] /
                  results[n]["summary"]["scheduling"]["scheduled"]["count"] for n in stations]
        left.bar(positions, shares, 0.6, bottom=bottom, label=label, color=colour)
        bottom = [b + s for b, s in zip(bottom, shares)]
    left.set_xticks(list(positions), [str(n) for n in stations])
    left.set_xlabel("Stations (same density, one flow of 10 packets each)")
    left.set_ylabel("Data packets (% of scheduled)")
    left.set_ylim(0, 100)
    left.legend(loc="upper center", bbox_to_anchor=(0.5, -0.22), ncol=2, fontsize=8,
                frameon=False)
    width = 0.2
    names = ("Search request", "Search response", "Data", "Ack")
    colours = ("#c0392b", "#8e6bb0", "#2a7ab0", "#7f8c8d")
    for i, (name, colour) in enumerate(zip(names, colours)):
        heights = [events_by_type(results[n]["summary"])[i] / 1000.0 for n in stations]
        right.bar([p + (i - 1.5) * width for p in positions], heights, width, label=name,
                  color=colour)
    right.set_xticks(list(positions), [str(n) for n in stations])
    right.set_xlabel("Stations")
    right.set_ylabel("Receptions (thousands)")
    right.legend(loc="upper left", fontsize=8, frameon=False)
    figure.tight_layout()
    figure.savefig(os.path.join(pictures, "where-packets-go.png"), metadata=metadata)
    plt.close(figure)

    figure, axes = plt.subplots(1, 3, figsize=(8.4, 2.9), dpi=100, sharey=True)
    for axis, name, label, log in ((axes[0], "retry_limit", "Retry limit", False),
                                   (axes[1], "routing_table_size", "Routing table size", True),
                                   (axes[2], "data_rate", "Data rate (× 1024 bytes/s)", True)):
        points = sorted(values[name], key=lambda p: p[0])
        axis.plot([p[0] for p in points],
                  [100.0 * p[1]["delivery_ratio"]["of_due"] for p in points],
                  marker="o", color="#2a7ab0")
        default = values[name][0]
        axis.plot([default[0]], [100.0 * default[1]["delivery_ratio"]["of_due"]], marker="o",
                  markersize=10, fillstyle="none", color="#c0392b", linestyle="none")
        if log:
            axis.set_xscale("log", base=2)
        axis.set_xticks([p[0] for p in points], ["%g" % p[0] for p in points])
        axis.minorticks_off()
        axis.set_xlabel(label)
        axis.grid(alpha=0.3)
    axes[0].set_ylabel("Delivered / due (%)")
    axes[0].set_ylim(0, None)
    figure.suptitle("100 stations, one flow of 10 packets each; circled: the default",
                    fontsize=9)
    figure.tight_layout()
    figure.savefig(os.path.join(pictures, "parameters.png"), metadata=metadata)
    plt.close(figure)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"),
                        help="folder of quillmarsh-gen and quillmarsh-run (default: build)")
    parser.add_argument("pictures", nargs="?",
                        default=os.path.join(ROOT, "docs", "images", "limits"),
                        help="where the pictures go (default: docs/images/limits)")
    parser.add_argument("--quick", action="store_true",
                        help="only the rows of cheap runs; implies --check-only")
    parser.add_argument("--check-only", action="store_true", help="draw no pictures")
    parser.add_argument("--print", action="store_true", help="print every table's rows")
    args = parser.parse_args(argv)
    bin_dir = os.path.abspath(args.build)
    for program in ("quillmarsh-gen", "quillmarsh-run"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print("make-limits-figures: no %s in %s (build first)" % (program, bin_dir),
                  file=sys.stderr)
            return 2
    chapter = chapter_text(CHAPTER, 'make-limits-figures')
    with tempfile.TemporaryDirectory(prefix="quillmarsh-limits.") as work:
        runner = Runner(bin_dir, work)
        tables, results = density_tables(runner, args.quick)
        tables.append(seeds_table(runner))
        values = traffic = None
        if not args.quick:
            parameters, values = parameters_table(runner)
            traffic = traffic_table(runner)
            tables += [parameters, traffic]
        if args.print:
            for table in tables:
                print("%s:\n%s\n" % (table.name, "\n".join(row for row, _ in table.rows)))
        faults = check(tables, runner.commands, chapter, args.quick)
        if faults:
            print("make-limits-figures: %d figure(s) or command(s) differ from the chapter"
                  % faults)
            return 1
        if not (args.quick or args.check_only):
            os.makedirs(args.pictures, exist_ok=True)
            draw(args.pictures, results, values, traffic)
            print("make-limits-figures: pictures in %s" % os.path.abspath(args.pictures))
    print("make-limits-figures: every figure of the chapter agrees with the runs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
