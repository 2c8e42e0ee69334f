#!/usr/bin/env python3
"""Tests of quillmarsh-plot: the program is run as a user runs it, and the numbers behind every
picture (written with --data) are compared with counts made here, independently, from the
input files. Pixels are not compared.

  plot_test.py --plot PROGRAM [--gen quillmarsh-gen --run quillmarsh-run] [--version V]
               [unittest options]

Without --gen and --run the test of a real run is skipped.
"""

import argparse
import csv
import importlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
RUN = os.path.join(DATA, "run")
OPTIONS = argparse.Namespace(plot=None, gen=None, run=None, version=None)

FIGURES = ["topology", "delivery-ratio", "delay-over-time", "delay-cdf", "status"]
TABLES = ["topology-stations", "topology-links", "delivery-ratio", "delay-over-time",
          "delay-cdf", "status"]
MESSAGE_TYPES = ["search_request", "search_response", "data", "ack"]
STATUSES = ["delivered", "collision", "out_of_range", "hops_limit_reached"]


def plot(*args, env=None):
    return subprocess.run([OPTIONS.plot, *args], capture_output=True, text=True, check=False,
                          timeout=120, env=env)  # a guard against a read that never ends


def own_messages(stderr):
    """Standard error without the note matplotlib writes when building its font cache is
    slow, which can happen on the first run on a fresh machine."""
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if not line.startswith("Matplotlib is building the font cache"))


def run_inputs(folder):
    return {"sim": os.path.join(folder, "sim.txt"),
            "summary": os.path.join(folder, "summary.json"),
            "items": os.path.join(folder, "items.csv"),
            "events": os.path.join(folder, "events.csv")}


def plot_run(inputs, out, *extra):
    return plot("run", "--sim", inputs["sim"], "--summary", inputs["summary"], "--items",
                inputs["items"], "--events", inputs["events"], "--out", out, "--data", *extra)


def package_path():
    """The folder of the quillmarsh package that the program runs: python/ beside it in a
    build folder."""
    return os.path.join(os.path.dirname(OPTIONS.plot), "python")


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def number(text):
    return math.nan if text == "" else float(text)


def t_quantile_reference(df, p=0.975):
    """The t quantile by bisection on the distribution function, which comes from Simpson's
    rule over the density: slow, but shares nothing with the program's table."""
    log_c = (math.lgamma((df + 1) / 2) - math.lgamma(df / 2)
             - 0.5 * math.log(df * math.pi))

    def cdf(t):
        steps = 4000
        h = t / steps
        total = 0.0
        for i in range(steps + 1):
            x = i * h
            weight = 1 if i in (0, steps) else (4 if i % 2 else 2)
            total += weight * math.exp(log_c - (df + 1) / 2 * math.log1p(x * x / df))
        return 0.5 + total * h / 3

    lo, hi = 0.0, 20.0
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if cdf(mid) < p else (lo, mid)
    return (lo + hi) / 2


def read_simulation_stations(path):
    """The stations of a simulation file: the header is 15 numbers, then 5 per station."""
    with open(path, encoding="utf-8") as f:
        words = f.read().split()
    count = int(words[2])
    stations = {}
    for i in range(max(count, 0)):
        sid, x, y, heading, speed = words[15 + 5 * i: 20 + 5 * i]
        sid = int(sid)
        if sid == -2:
            sid = min(set(range(len(stations) + 1)) - set(stations))
        stations[sid] = (float(x), float(y), float(heading), float(speed))
    return stations


def check_sweep_table(test, table, results, x, y, by=None):
    """Compares a sweep picture's --data table with the means and 95% intervals worked out
    here from the results table, point by point."""
    groups = {}
    for row in read_rows(results):
        key = (float(row[by]) if by else None, float(row[x]))
        groups.setdefault(key, []).append(number(row[y]))
    rows = read_rows(table)
    test.assertEqual(len(groups), len(rows))
    for key, r in zip(sorted(groups), rows):
        with test.subTest(point=key):
            values = [v for v in groups[key] if not math.isnan(v)]
            test.assertEqual((key[1], len(groups[key]), len(values)),
                             (float(r[x]), int(r["runs"]), int(r["values"])))
            if by:
                test.assertEqual(key[0], float(r[by]))
            mean = statistics.fmean(values)
            test.assertAlmostEqual(mean, float(r["mean"]), places=9)
            if len(values) > 1:
                half = (t_quantile_reference(len(values) - 1) * statistics.stdev(values)
                        / math.sqrt(len(values)))
                test.assertAlmostEqual(mean - half, float(r["ci95_low"]), places=6)
                test.assertAlmostEqual(mean + half, float(r["ci95_high"]), places=6)
            else:
                test.assertEqual("", r["ci95_low"])


class RunChecks:
    """Compares the --data tables of a run's pictures with the run's input files."""

    def check_run(self, inputs, out):
        for name in FIGURES:
            with open(os.path.join(out, name + ".png"), "rb") as f:
                self.assertEqual(b"\x89PNG\r\n\x1a\n", f.read(8), name)
            with open(os.path.join(out, name + ".svg"), encoding="utf-8") as f:
                svg = f.read()
            self.assertIn("<svg", svg, name)
            self.assertNotIn("<dc:date>", svg, name)  # no date, so the files are reproducible
        items = read_rows(inputs["items"])
        events = read_rows(inputs["events"])
        with open(inputs["summary"], encoding="utf-8") as f:
            summary = json.load(f)
        tables = {name: read_rows(os.path.join(out, name + ".csv")) for name in TABLES}
        self.check_topology(inputs["sim"], events, tables)
        self.check_over_time(items, tables)
        self.check_delay_cdf(items, tables["delay-cdf"])
        self.check_status(events, summary, tables["status"])

    def check_topology(self, sim, events, tables):
        stations = read_simulation_stations(sim)
        got = {int(r["id"]): (float(r["x"]), float(r["y"]), float(r["heading"]),
                              float(r["speed"])) for r in tables["topology-stations"]}
        self.assertEqual(stations, got)
        links = {}
        for e in events:
            if e["status"] == "delivered" and e["message_type"] == "data":
                pair = tuple(sorted((int(e["source"]), int(e["station"]))))
                links[pair] = links.get(pair, 0) + 1
        got = {(int(r["station_a"]), int(r["station_b"])): int(r["delivered_data_hops"])
               for r in tables["topology-links"]}
        self.assertEqual(links, got)
        self.assertTrue(links, "the run delivered no Data packet over any link")

    def check_over_time(self, items, tables):
        ratio, delay = tables["delivery-ratio"], tables["delay-over-time"]
        width = float(ratio[0]["bin_end_s"]) - float(ratio[0]["bin_start_s"])
        self.assertIn(round(width / 10 ** math.floor(math.log10(width)), 9), (1, 2, 5))
        self.assertLessEqual(len(ratio), 20)
        first = math.floor(min(float(i["scheduled_time"]) for i in items) / width)
        expected = {}
        for i in items:
            b = math.floor(float(i["scheduled_time"]) / width)
            row = expected.setdefault(b, {"scheduled": 0, "issued": 0, "delivered": 0,
                                          "delays": []})
            row["scheduled"] += 1
            row["issued"] += int(i["issued"])
            if i["delivered"] == "1":
                row["delivered"] += 1
                row["delays"].append(float(i["delay_s"]))
        self.assertEqual(len(ratio), max(expected) - first + 1)
        self.assertEqual(len(delay), len(ratio))
        for k, (r, d) in enumerate(zip(ratio, delay)):
            b = first + k
            with self.subTest(bin=b):
                self.assertAlmostEqual(b * width, float(r["bin_start_s"]), places=9)
                self.assertEqual(r["bin_start_s"], d["bin_start_s"])
                e = expected.get(b, {"scheduled": 0, "issued": 0, "delivered": 0,
                                     "delays": []})
                self.assertEqual((e["scheduled"], e["issued"], e["delivered"]),
                                 (int(r["scheduled"]), int(r["issued"]), int(r["delivered"])))
                if e["scheduled"]:
                    self.assertAlmostEqual(e["delivered"] / e["scheduled"],
                                           float(r["ratio_of_scheduled"]), places=12)
                else:
                    self.assertEqual("", r["ratio_of_scheduled"])
                self.assertEqual(len(e["delays"]), int(d["delivered"]))
                if e["delays"]:
                    self.assertAlmostEqual(statistics.fmean(e["delays"]),
                                           float(d["delay_mean_s"]), places=12)
                    self.assertEqual(min(e["delays"]), float(d["delay_min_s"]))
                    self.assertEqual(max(e["delays"]), float(d["delay_max_s"]))
                else:
                    self.assertEqual("", d["delay_mean_s"])

    def check_delay_cdf(self, items, table):
        delays = sorted(float(i["delay_s"]) for i in items if i["delivered"] == "1")
        self.assertEqual(delays, [float(r["delay_s"]) for r in table])
        self.assertEqual([(k + 1) / len(delays) for k in range(len(delays))],
                         [float(r["cumulative_share"]) for r in table])

    def check_status(self, events, summary, table):
        expected = {(s, t): 0 for s in STATUSES for t in MESSAGE_TYPES}
        for e in events:
            expected[(e["status"], e["message_type"])] += 1
        self.assertEqual(STATUSES, [r["status"] for r in table])
        for r in table:
            for t in MESSAGE_TYPES:
                self.assertEqual(expected[(r["status"], t)], int(r[t]), (r["status"], t))
            self.assertEqual(sum(expected[(r["status"], t)] for t in MESSAGE_TYPES),
                             int(r["total"]))
        # Every delivered hop is counted by the run's statistics as well.
        self.assertEqual(summary["transmissions"]["delivered"]["count"], int(table[0]["total"]))


class HandMadeRun(RunChecks, unittest.TestCase):
    """The small hand-made run under data/run: four stations, two with an id the loader
    assigns, one moving; eight packets of which five arrive."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, self.work)

    def test_every_picture_and_its_data(self):
        out = os.path.join(self.work, "out")
        result = plot_run(run_inputs(RUN), out)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", own_messages(result.stderr))
        self.check_run(run_inputs(RUN), out)
        written = sorted(os.path.relpath(p, out) for p in result.stdout.split())
        self.assertEqual(sorted(os.listdir(out)), written)

    def test_known_values(self):
        """Figures worked out by hand from the files, which the general checks would pass
        even if the program and the checks shared a mistake."""
        out = os.path.join(self.work, "out")
        self.assertEqual(0, plot_run(run_inputs(RUN), out, "--format", "svg").returncode)
        links = read_rows(os.path.join(out, "topology-links.csv"))
        self.assertEqual([["0", "1", "5"], ["1", "3", "5"], ["2", "3", "3"]],
                         [list(r.values()) for r in links])
        ids = [r["id"] for r in read_rows(os.path.join(out, "topology-stations.csv"))]
        self.assertEqual(["0", "1", "2", "3"], ids)  # -2 took 1, then 2
        ratio = read_rows(os.path.join(out, "delivery-ratio.csv"))
        self.assertEqual(16, len(ratio))  # 2 s bins from 0 to 32 s: packets at 1 s to 31 s
        self.assertEqual(["1", "", "0"], [r["ratio_of_scheduled"] for r in ratio][1:4])
        self.assertEqual(["1", "0", "0"], [ratio[-1][k] for k in ("scheduled", "issued",
                                                                   "delivered")])
        status = read_rows(os.path.join(out, "status.csv"))
        self.assertEqual(["23", "3", "2", "1"], [r["total"] for r in status])

    def test_window_and_stop_are_marked_on_the_time_axes(self):
        """The summary's window and an early stop, as the time-marks table gives them; a
        summary of format version 1 has none."""
        with open(os.path.join(RUN, "summary.json"), encoding="utf-8") as f:
            old = json.load(f)
        window = {"start": 5, "end": 25, "covered_end": 25}
        cases = [
            ("version 1", old, None),
            ("complete", dict(old, format_version=2, window=window,
                              stopped_before_window_end=False),
             [("window_start", "5"), ("window_end", "25")]),
            ("interrupted", dict(old, format_version=2, status="interrupted",
                                 simulated_time=19.5, window=dict(window, covered_end=19.5),
                                 stopped_before_window_end=True),
             [("window_start", "5"), ("window_end", "25"), ("stop", "19.5")]),
            ("no event left", dict(old, format_version=2, simulated_time=21,
                                   window=dict(window, covered_end=21),
                                   stopped_before_window_end=True),
             [("window_start", "5"), ("window_end", "25"), ("stop", "21")]),
        ]
        labels = {"interrupted": "interrupted at 19.5 s", "no event left": "run stopped at 21 s"}
        for name, summary, marks in cases:
            with self.subTest(name):
                path = os.path.join(self.work, "summary.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(summary, f)
                out = os.path.join(self.work, name)
                result = plot("run", "--summary", path, "--items", os.path.join(RUN, "items.csv"),
                              "--out", out, "--data", "--format", "png")
                self.assertEqual(0, result.returncode, result.stderr)
                table = os.path.join(out, "time-marks.csv")
                if marks is None:
                    self.assertFalse(os.path.exists(table))
                    continue
                rows = read_rows(table)
                self.assertEqual(marks, [(r["mark"], r["time_s"]) for r in rows])
                if name in labels:
                    self.assertEqual(labels[name], rows[-1]["label"])
                for picture in ("delivery-ratio", "delay-over-time"):
                    self.assertTrue(os.path.exists(os.path.join(out, picture + ".png")))

    def test_same_inputs_give_the_same_bytes(self):
        first, second = os.path.join(self.work, "a"), os.path.join(self.work, "b")
        self.assertEqual(0, plot_run(run_inputs(RUN), first).returncode)
        self.assertEqual(0, plot_run(run_inputs(RUN), second).returncode)
        for name in sorted(os.listdir(first)):
            with open(os.path.join(first, name), "rb") as a, \
                    open(os.path.join(second, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_pictures_from_some_inputs(self):
        """Each picture needs only its own inputs; the status picture falls back on the
        summary's totals."""
        cases = [(["--sim", "sim.txt"], ["topology"]),
                 (["--items", "items.csv"], ["delivery-ratio", "delay-over-time",
                                             "delay-cdf"]),
                 (["--summary", "summary.json"], ["status"])]
        for args, names in cases:
            with self.subTest(args=args):
                out = os.path.join(self.work, args[1])
                full = [a if a.startswith("--") else os.path.join(RUN, a) for a in args]
                result = plot("run", *full, "--out", out, "--format", "png", "--data")
                self.assertEqual(0, result.returncode, result.stderr)
                pictures = sorted(n[:-4] for n in os.listdir(out) if n.endswith(".png"))
                self.assertEqual(sorted(names), pictures)
        with open(os.path.join(RUN, "summary.json"), encoding="utf-8") as f:
            transmissions = json.load(f)["transmissions"]
        totals = read_rows(os.path.join(self.work, "summary.json", "status.csv"))
        self.assertEqual([transmissions[s]["count"] for s in STATUSES],
                         [int(r["total"]) for r in totals])

    def test_nothing_delivered(self):
        items = os.path.join(self.work, "items.csv")
        with open(os.path.join(RUN, "items.csv"), encoding="utf-8") as f:
            header = f.readline()
        with open(items, "w", encoding="utf-8") as f:
            f.write(header + "0,2,1,512,1,1,0,1,,,\n1,0,2,512,2.5,0,0,,,,\n")
        out = os.path.join(self.work, "out")
        result = plot("run", "--items", items, "--bin", "2", "--out", out, "--data", "--format",
                      "png")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual([], read_rows(os.path.join(out, "delay-cdf.csv")))
        ratio = read_rows(os.path.join(out, "delivery-ratio.csv"))
        self.assertEqual([("1", "1", "0"), ("1", "0", "")],
                         [(r["scheduled"], r["issued"], r["ratio_of_issued"]) for r in ratio])
        delay = read_rows(os.path.join(out, "delay-over-time.csv"))
        self.assertEqual(["", ""], [r["delay_mean_s"] for r in delay])

    def test_run_without_traffic(self):
        """Files with their header line only: the topology and the status picture, and a
        note that there is nothing to draw over time."""
        for name in ("items.csv", "events.csv"):
            with open(os.path.join(RUN, name), encoding="utf-8") as f, \
                    open(os.path.join(self.work, name), "w", encoding="utf-8") as out:
                out.write(f.readline())
        out = os.path.join(self.work, "out")
        result = plot("run", "--sim", os.path.join(RUN, "sim.txt"), "--items",
                      os.path.join(self.work, "items.csv"), "--events",
                      os.path.join(self.work, "events.csv"), "--out", out, "--data",
                      "--format", "png")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("no traffic items", result.stderr)
        self.assertEqual(["status.png", "topology.png"],
                         sorted(n for n in os.listdir(out) if n.endswith(".png")))
        self.assertEqual([], read_rows(os.path.join(out, "topology-links.csv")))
        self.assertEqual(["0"] * 4, [r["total"] for r in read_rows(os.path.join(out,
                                                                                "status.csv"))])

    def test_bin_width_option(self):
        out = os.path.join(self.work, "out")
        result = plot("run", "--items", os.path.join(RUN, "items.csv"), "--bin", "10",
                      "--out", out, "--data", "--format", "png")
        self.assertEqual(0, result.returncode, result.stderr)
        ratio = read_rows(os.path.join(out, "delivery-ratio.csv"))
        self.assertEqual([("0", "10", "4"), ("10", "20", "1"), ("20", "30", "2"),
                          ("30", "40", "1")],
                         [(r["bin_start_s"], r["bin_end_s"], r["scheduled"]) for r in ratio])


class Sweep(unittest.TestCase):
    """Many runs: data/sweep holds the summaries of three seeds for each of three retry
    limits, and one interrupted run; data/results.csv holds the same complete runs."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, self.work)

    def sweep(self, source, *args):
        out = os.path.join(self.work, "out")
        result = plot("sweep", source, "--out", out, "--data", "--format", "png,svg", *args)
        self.assertEqual(0, result.returncode, result.stderr)
        return out, result

    def check_table(self, out, x, y):
        check_sweep_table(self, os.path.join(out, f"{y}-vs-{x}.csv"),
                          os.path.join(DATA, "results.csv"), x, y)
        for fmt in ("png", "svg"):
            self.assertTrue(os.path.getsize(os.path.join(out, f"{y}-vs-{x}.{fmt}")) > 0)

    def test_results_file(self):
        out, _ = self.sweep(os.path.join(DATA, "results.csv"), "--x", "retry_limit",
                            "--y", "delivery_ratio.of_scheduled", "--y", "delay_s.mean")
        self.check_table(out, "retry_limit", "delivery_ratio.of_scheduled")
        self.check_table(out, "retry_limit", "delay_s.mean")  # one run has no delay

    def test_folder_of_summaries_gives_the_results_file_figures(self):
        folder_out, result = self.sweep(os.path.join(DATA, "sweep"), "--x", "retry_limit",
                                        "--y", "delivery_ratio.of_scheduled")
        self.assertIn("left out 1 summary of incomplete runs", result.stderr)
        self.check_table(folder_out, "retry_limit", "delivery_ratio.of_scheduled")

    def test_parameter_names(self):
        """A header parameter is found by its plain name (the value the run used), as
        parameters.NAME and as set.NAME (the text given to --set)."""
        tables = []
        for name in ("retry_limit", "parameters.retry_limit", "set.retry_limit"):
            out, _ = self.sweep(os.path.join(DATA, "sweep"), "--x", name, "--y",
                                "delivery_ratio.of_scheduled")
            rows = read_rows(os.path.join(out, f"delivery_ratio.of_scheduled-vs-{name}.csv"))
            tables.append([list(r.values()) for r in rows])
            shutil.rmtree(out)
        self.assertEqual(tables[0], tables[1])
        self.assertEqual(tables[0], tables[2])

    def test_values_of_the_sweep_run_records(self):
        """A generator option that quillmarsh-sweep varies is known from run.json alone."""
        out, _ = self.sweep(os.path.join(DATA, "sweep-gen"), "--x", "stations", "--y",
                            "delivery_ratio.of_scheduled")
        rows = read_rows(os.path.join(out, "delivery_ratio.of_scheduled-vs-stations.csv"))
        half = 12.706204736 * math.sqrt(0.03125) / math.sqrt(2)  # t(0.975, 1) sd / sqrt(n)
        for row, (stations, mean) in zip(rows, ((10, 0.375), (20, 0.875))):
            self.assertEqual((stations, mean), (int(row["stations"]), float(row["mean"])))
            self.assertAlmostEqual(mean + half, float(row["ci95_high"]), places=9)
        self.assertEqual(2, len(rows))

    def test_by_a_second_parameter(self):
        out, _ = self.sweep(os.path.join(DATA, "results.csv"), "--x", "seed", "--y",
                            "delivery_ratio.of_scheduled", "--by", "retry_limit")
        rows = read_rows(os.path.join(out,
                                      "delivery_ratio.of_scheduled-vs-seed-by-retry_limit.csv"))
        self.assertEqual(9, len(rows))
        self.assertEqual(["retry_limit", "seed", "runs", "values", "mean", "sd", "ci95_low",
                          "ci95_high"], list(rows[0]))
        self.assertEqual(("1", "1", "0.5", ""), (rows[0]["retry_limit"], rows[0]["seed"],
                                                 rows[0]["mean"], rows[0]["ci95_low"]))

    def test_repeated_seeds_are_pointed_out(self):
        """Summaries without the run.json of quillmarsh-sweep do not say what was varied:
        the same seed twice in one point is pointed out instead."""
        bare = os.path.join(self.work, "bare")
        shutil.copytree(os.path.join(DATA, "sweep"), bare,
                        ignore=shutil.ignore_patterns("run.json"))
        _, result = self.sweep(bare, "--x", "format_version", "--y",
                               "delivery_ratio.of_scheduled")
        self.assertIn("share a seed", result.stderr)

    def test_pooling_is_drawn_only_when_named(self):
        """A point over several values of a varied parameter that neither --x nor --by draws
        is refused, naming the parameter, unless --pool names it; the picture then says what
        it pools over. The varied parameters are the columns before the seed of a results
        table, or the values of the run.json files of a folder."""
        results = os.path.join(DATA, "results.csv")
        folder = os.path.join(DATA, "sweep")
        y = "delivery_ratio.of_scheduled"
        refused = "would pool the runs of several values of {0} into one point; give --pool {0}"
        cases = [
            (results, ["--x", "format_version"], 2, refused.format("retry_limit")),
            (folder, ["--x", "seed"], 2, refused.format("retry_limit")),
            (os.path.join(DATA, "sweep-gen"), ["--x", "seed"], 2, refused.format("stations")),
            (results, ["--x", "retry_limit", "--pool", "retry_limit"], 2,
             "--pool retry_limit: the picture does not pool over it (it pools over: nothing)"),
            (results, ["--x", "seed", "--pool", "retry_limit", "--pool", "nope"], 2,
             "--pool nope: the picture does not pool over it (it pools over: retry_limit)"),
            (results, ["--x", "format_version", "--pool", "retry_limit"], 0,
             "pooled over retry_limit (3 values)"),
            (folder, ["--x", "seed", "--pool", "retry_limit"], 0,
             "pooled over retry_limit (3 values)"),
            (folder, ["--x", "set.retry_limit"], 0, None),
            (results, ["--x", "seed", "--by", "retry_limit"], 0, None),
        ]
        # Text as text in the SVG files, so that the titles can be read back.
        rc = os.path.join(self.work, "rc")
        os.mkdir(rc)
        with open(os.path.join(rc, "matplotlibrc"), "w", encoding="utf-8") as f:
            f.write("svg.fonttype: none\n")
        env = dict(os.environ, MATPLOTLIBRC=rc)
        for source, args, status, message in cases:
            with self.subTest(source=os.path.basename(source), args=args):
                out = os.path.join(self.work, "out")
                shutil.rmtree(out, ignore_errors=True)
                result = plot("sweep", source, "--y", y, "--out", out, "--data", "--format",
                              "svg", *args, env=env)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertNotIn("share a seed", result.stderr)
                if status:
                    self.assertIn(message, result.stderr)
                    self.assertFalse(os.path.exists(out) and os.listdir(out))
                    continue
                name = f"{y}-vs-{args[1]}" + ("-by-retry_limit" if "--by" in args else "")
                with open(os.path.join(out, name + ".svg"), encoding="utf-8") as f:
                    svg = f.read()
                if message:  # (not assertIn: an SVG file is long)
                    self.assertTrue(message in svg, f"no '{message}' in the SVG file")
                    self.assertTrue("mean over seeds and retry limit," in svg, "legend")
                else:
                    self.assertFalse("pooled over" in svg, "pooled over, in the SVG file")
        # The point over every retry limit: the nine runs of the table, worked out by hand.
        rows = read_rows(os.path.join(out, f"{y}-vs-seed-by-retry_limit.csv"))
        self.assertEqual(9, len(rows))
        plot("sweep", results, "--y", y, "--x", "format_version", "--pool", "retry_limit",
             "--out", out, "--data", "--format", "svg")
        row, = read_rows(os.path.join(out, f"{y}-vs-format_version.csv"))
        values = [0.5, 0.625, 0.75, 0.75, 0.875, 0.875, 1.0, 0.875, 1.0]
        mean = 7.25 / 9
        sd = math.sqrt(sum((v - mean) ** 2 for v in values) / 8)
        half = 2.306004135 * sd / 3  # t(0.975, 8) s / sqrt(9)
        self.assertEqual(("9", "9"), (row["runs"], row["values"]))
        self.assertAlmostEqual(mean, float(row["mean"]), places=12)
        self.assertAlmostEqual(mean - half, float(row["ci95_low"]), places=8)
        self.assertAlmostEqual(mean + half, float(row["ci95_high"]), places=8)


class TQuantiles(unittest.TestCase):
    """quillmarsh.stats, the package module behind the sweep pictures' intervals, imported from
    the package that the program beside the other programs uses."""

    def setUp(self):
        sys.path.insert(0, package_path())
        self.addCleanup(sys.path.remove, package_path())
        self.module = importlib.import_module("quillmarsh.stats")

    def test_known_quantiles(self):
        """Published values of t(0.975, df), and the normal quantile for large df."""
        for df, expected, tolerance in ((1, 12.7062047, 1e-7), (2, 4.30265273, 1e-8),
                                        (30, 2.04227246, 1e-8), (10 ** 7, 1.959964, 1e-6)):
            with self.subTest(df=df):
                self.assertAlmostEqual(expected, self.module.t_quantile_975(df),
                                       delta=tolerance)

    def test_against_the_distribution_function(self):
        for df in list(range(1, 31)) + [31, 45, 90, 500, 10 ** 6]:
            with self.subTest(df=df):
                self.assertAlmostEqual(t_quantile_reference(df),
                                       self.module.t_quantile_975(df), delta=1e-6)

    def test_interval_of_a_small_sample(self):
        n, mean, sd, half = self.module.mean_confidence_interval([1.0, 2.0, 3.0, math.nan])
        self.assertEqual((3, 2.0, 1.0), (n, mean, sd))
        self.assertAlmostEqual(4.302652730 / math.sqrt(3), half, places=9)
        self.assertTrue(math.isnan(self.module.mean_confidence_interval([5.0])[3]))
        self.assertEqual(0, self.module.mean_confidence_interval([math.nan])[0])


class Labels(unittest.TestCase):
    """The units on the axes of the sweep pictures: those of quillmarsh.formats, which the
    programs that write the files share."""

    def setUp(self):
        sys.path.insert(0, package_path())
        self.addCleanup(sys.path.remove, package_path())
        self.plot = importlib.import_module("quillmarsh.plot")
        self.formats = importlib.import_module("quillmarsh.formats")

    def test_units_of_figures_and_parameters(self):
        cases = [("retry_limit", "transmissions"), ("set.data_rate", "1024 bytes/s"),
                 ("parameters.area_width", "length units"), ("max-speed", "length units/s"),
                 ("stations", "stations"), ("delay_s.mean", "s"),
                 ("delivery_ratio.of_scheduled", "share, 0 to 1"),
                 ("delivery_ratio.of_due", "share, 0 to 1"), ("offered_load_bps", "bit/s"),
                 ("window.start", "s"),
                 ("transmissions.collision.count", "transmissions"),
                 ("transmissions.delivered.bytes", "bytes on air"),
                 ("packet_types.data.bytes", "bytes on air"),
                 ("scheduling.issued.count", "packets"),
                 ("scheduling.issued.bytes", "payload bytes"),
                 ("max_path_loss", None), ("seed", None), ("no_such_figure", None)]
        for name, unit in cases:
            with self.subTest(name=name):
                self.assertEqual(unit, self.plot.figure_unit(name))
        # The axes are labelled from quillmarsh.labels: words and the unit, never a raw key.
        self.assertEqual("Retry limit (transmissions)", self.plot.axis_label("retry_limit"))
        self.assertEqual("Stations", self.plot.axis_label("stations"))
        self.assertEqual("Delivery ratio (delivered / due)",
                         self.plot.axis_label("delivery_ratio.of_due"))

    def test_every_parameter_has_the_unit_of_the_formats(self):
        for units in (self.formats.PARAMETER_UNITS, self.formats.GENERATOR_OPTION_UNITS):
            for name, unit in units.items():
                with self.subTest(name=name):
                    self.assertEqual(unit or None, self.plot.figure_unit(name))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, self.work)

    def test_help_and_version(self):
        for args in (["--help"], ["run", "--help"], ["sweep", "--help"]):
            with self.subTest(args=args):
                result = plot(*args)
                self.assertEqual(0, result.returncode)
                self.assertIn("usage: quillmarsh-plot", result.stdout)
                self.assertEqual("", own_messages(result.stderr))
        result = plot("--version")
        self.assertEqual((0, f"quillmarsh-plot {OPTIONS.version or '1.1.2'}\n"),
                         (result.returncode, result.stdout))

    def test_errors(self):
        """Usage errors exit with 2, unreadable inputs with 1; the message goes to standard
        error and no picture is written."""
        small_sim = os.path.join(self.work, "small.txt")
        with open(small_sim, "w", encoding="utf-8") as f:
            f.write("600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 30\n\n"
                    "0 100 200 0 0\n1 180 200 0 0\n")
        empty = os.path.join(self.work, "empty")
        os.mkdir(empty)
        # Inputs that are not what they claim: each is refused after a bounded read.
        fifo = os.path.join(self.work, "fifo")
        os.mkfifo(fifo)  # no writer ever comes
        zeros = os.path.join(self.work, "zeros.txt")
        with open(zeros, "wb") as f:
            f.truncate(100 * 1024 * 1024)  # sparse: one word of NUL bytes
        huge_summary = os.path.join(self.work, "huge.json")
        with open(huge_summary, "wb") as f:
            f.truncate(65 * 1024 * 1024)
        nested = os.path.join(self.work, "nested.json")
        with open(nested, "w", encoding="utf-8") as f:
            f.write("[" * 100000 + "]" * 100000)
        short_rows = os.path.join(self.work, "short.csv")
        with open(os.path.join(DATA, "results.csv"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        with open(short_rows, "w", encoding="utf-8") as f:
            f.write("\n".join([lines[0]] + [",".join(line.split(",")[:4])
                                             for line in lines[1:]]) + "\n")
        no_figure = os.path.join(self.work, "no-figure.csv")
        with open(no_figure, "w", encoding="utf-8") as f:
            f.write("run,retry_limit,seed,delay_s.mean\na,1,1,\nb,3,1,\n")
        # Files that quillmarsh-run refuses to load: a packet of a station that is not there,
        # and two stations of one id.
        ghost = os.path.join(self.work, "ghost.txt")
        with open(ghost, "w", encoding="utf-8") as f:
            f.write("600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 30\n\n"
                    "0 100 200 0 0\n1 180 200 0 0\n\n1 0 1 1.0 512 8\n2 7 0 1.0 512 8\n")
        twice = os.path.join(self.work, "twice.txt")
        with open(twice, "w", encoding="utf-8") as f:
            f.write("600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 30\n\n"
                    "0 100 200 0 0\n0 180 200 0 0\n")
        future = os.path.join(self.work, "future.json")
        with open(os.path.join(RUN, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
        with open(future, "w", encoding="utf-8") as f:
            json.dump(dict(summary, format_version=5), f)
        sweep = os.path.join(DATA, "sweep")
        r = lambda name: os.path.join(RUN, name)  # noqa: E731
        cases = [
            ([], 2, "the following arguments are required: COMMAND"),
            (["draw"], 2, "invalid choice: 'draw'"),
            (["run"], 2, "nothing to draw"),
            (["run", "--sim", r("sim.txt"), "--format", "gif"], 2, "expected png, svg"),
            (["run", "--items", r("items.csv"), "--bin", "0"], 2, "positive number"),
            (["sweep", sweep, "--y", "delay_s.mean"], 2, "required: --x"),
            (["sweep", sweep, "--x", "retry_limit", "--y", "nope"], 2, "no column 'nope'"),
            (["sweep", sweep, "--x", "retry_limit", "--y", "status"], 2, "not a numeric"),
            (["run", "--sim", r("missing.txt")], 1, "cannot read the simulation file"),
            (["run", "--sim", r("items.csv")], 1,
             "cannot read the simulation file " + r("items.csv") + " at line 1: Simulation "
             "file is corrupted"),
            (["run", "--items", r("events.csv")], 1, "not a quillmarsh-run items file"),
            (["run", "--events", r("items.csv")], 1, "not a quillmarsh-run events file"),
            (["run", "--summary", r("items.csv")], 1, "not a JSON file"),
            (["run", "--summary", os.path.join(DATA, "results.csv")], 1, "not a JSON file"),
            (["run", "--sim", small_sim, "--events", r("events.csv")], 1,
             "names station 3, which the simulation file"),
            (["sweep", empty, "--x", "retry_limit", "--y", "delay_s.mean"], 1,
             "no summary.json of a complete run"),
            (["run", "--sim", "/dev/zero"], 1, "it is not a regular file"),
            (["run", "--sim", fifo], 1, "it is not a regular file"),
            (["run", "--items", fifo], 1, "it is not a regular file"),
            (["run", "--sim", empty], 1, "it is a folder"),
            (["run", "--sim", zeros], 1, "at line 1: Simulation file is corrupted"),
            (["run", "--sim", ghost], 1,
             f"cannot read the simulation file {ghost} at line 10: List item not found"),
            (["run", "--sim", twice], 1, f"cannot read the simulation file {twice} at line 7"),
            (["run", "--summary", huge_summary], 1, "holds more than 64 MiB"),
            (["run", "--summary", nested], 1, "nested too deeply"),
            (["run", "--summary", future], 1,
             "summary format version 5 is not supported (this program reads versions 1 to 4)"),
            (["run", "--events", zeros], 1, "its first line is longer than 64 KiB"),
            (["sweep", short_rows, "--x", "retry_limit", "--y", "delay_s.mean"], 1,
             "line 2 has 4 fields, the header"),
            (["sweep", no_figure, "--x", "retry_limit", "--y", "delay_s.mean"], 1,
             "no run has a value of 'delay_s.mean'"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                out = os.path.join(self.work, "out")
                result = plot(*args, *(["--out", out] if args[:1] in (["run"], ["sweep"])
                                       and "--format" not in args else []))
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual("", result.stdout)
                self.assertFalse(os.path.exists(out) and os.listdir(out))


class RealRun(RunChecks, unittest.TestCase):
    """A scenario made by quillmarsh-gen and run by quillmarsh-run with every output."""

    def test_generated_scenario(self):
        if not (OPTIONS.gen and OPTIONS.run):
            self.skipTest("needs --gen and --run")
        work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, work)
        inputs = run_inputs(work)
        subprocess.run([OPTIONS.gen, "-o", inputs["sim"], "--stations", "16",
                        "--placement", "uniform", "--motion", "moving", "--flows", "6",
                        "--packets", "8", "--interval", "0.5", "--start-spread", "4",
                        "--end-time", "20", "--seed", "7"], check=True)
        subprocess.run([OPTIONS.run, inputs["sim"], "--summary", inputs["summary"],
                        "--items", inputs["items"], "--events", inputs["events"], "--quiet"],
                       check=True)
        out = os.path.join(work, "out")
        result = plot_run(inputs, out)
        self.assertEqual(0, result.returncode, result.stderr)
        self.check_run(inputs, out)


class TracedRun(unittest.TestCase):
    """A mobile generated run drawn from its position trace: every link where its stations
    stood, no longer than the radio range; a snapshot at the trace's own positions."""

    @classmethod
    def setUpClass(cls):
        if not (OPTIONS.gen and OPTIONS.run):
            raise unittest.SkipTest("needs --gen and --run")
        cls.work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        cls.inputs = run_inputs(cls.work)
        cls.trace = os.path.join(cls.work, "trace.csv")
        subprocess.run([OPTIONS.gen, "-o", cls.inputs["sim"], "--stations", "45",
                        "--motion", "moving", "--min-speed", "5", "--max-speed", "25",
                        "--flows", "12", "--end-time", "20", "--seed", "3"], check=True)
        subprocess.run([OPTIONS.run, cls.inputs["sim"], "--summary", cls.inputs["summary"],
                        "--items", cls.inputs["items"], "--events", cls.inputs["events"],
                        "--trace", cls.trace, "--trace-interval", "0.1", "--quiet"],
                       check=True)
        with open(cls.inputs["summary"], encoding="utf-8") as f:
            parameters = json.load(f)["parameters"]
        cls.range = math.sqrt(parameters["max_path_loss"] / parameters["path_loss_factor"])
        cls.rows = [(float(r["time"]), int(r["station"]), float(r["x"]), float(r["y"]),
                     r["reason"]) for r in read_rows(cls.trace)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def draw(self, *extra):
        out = tempfile.mkdtemp(dir=self.work)
        result = plot("run", "--sim", self.inputs["sim"], "--events", self.inputs["events"],
                      "--summary", self.inputs["summary"], "--trace", self.trace, "--out",
                      out, "--data", "--format", "png", *extra)
        self.assertEqual(0, result.returncode, result.stderr)
        return out

    def test_no_link_is_longer_than_the_radio_range(self):
        links = read_rows(os.path.join(self.draw(), "topology-links.csv"))
        with open(self.inputs["events"], newline="", encoding="utf-8") as f:
            hops = [r for r in csv.DictReader(f)
                    if r["message_type"] == "data" and r["status"] == "delivered"]
        self.assertGreater(len(hops), 20)
        self.assertEqual([(float(h["time"]), int(h["source"]), int(h["station"])) for h in hops],
                         [(float(l["delivered_time_s"]), int(l["sender"]), int(l["receiver"]))
                          for l in links])
        moved = 0
        for link in links:
            length = math.hypot(float(link["sender_x"]) - float(link["receiver_x"]),
                                float(link["sender_y"]) - float(link["receiver_y"]))
            self.assertLessEqual(length, self.range * (1 + 1e-9), link)
            self.assertLess(float(link["decided_time_s"]), float(link["delivered_time_s"]))
        # The start positions would not do: the stations move far enough to matter.
        start = {sid: (x, y) for t, sid, x, y, reason in self.rows if reason == "start"}
        for link in links:
            a, b = start[int(link["sender"])], start[int(link["receiver"])]
            moved += math.hypot(a[0] - b[0], a[1] - b[1]) > self.range
        self.assertGreater(moved, 0)

    def test_snapshot_draws_the_stations_where_the_trace_has_them(self):
        time = 5.0  # a sample time: every station has a row there
        out = self.draw("--snapshot", "5", "--bin", "2", "--labels")
        stations = read_rows(os.path.join(out, "topology-stations.csv"))
        expected = {sid: (x, y) for t, sid, x, y, reason in self.rows
                    if t == time and reason == "sample"}
        self.assertEqual(len(expected), 45)
        self.assertEqual(expected, {int(s["id"]): (float(s["x"]), float(s["y"]))
                                    for s in stations})
        for link in read_rows(os.path.join(out, "topology-links.csv")):
            self.assertLessEqual(abs(float(link["decided_time_s"]) - time), 1.0)

    def test_a_file_that_is_not_a_trace_is_refused(self):
        for name, text in (("items", None), ("empty", ""), ("reason", None)):
            with self.subTest(name=name):
                path = self.inputs["items"] if text is None and name == "items" else (
                    os.path.join(self.work, f"{name}.csv"))
                if name == "empty":
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                elif name == "reason":
                    with open(path, "w", encoding="utf-8") as f:
                        f.write("time,station,x,y,inside,reason\n0,0,1,2,1,begin\n")
                out = os.path.join(self.work, f"refused-{name}")
                result = plot("run", "--sim", self.inputs["sim"], "--trace", path, "--out",
                              out)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(path, result.stderr)
                self.assertFalse(os.path.exists(out) and os.listdir(out))

    def test_snapshot_and_trace_need_their_inputs(self):
        for args in (["--trace", self.trace], ["--sim", self.inputs["sim"], "--snapshot", "1"],
                     ["--sim", self.inputs["sim"], "--trace", self.trace, "--snapshot", "1e6"]):
            with self.subTest(args=args):
                result = plot("run", *args, "--out", os.path.join(self.work, "unused"))
                self.assertEqual(2, result.returncode, result.stderr)


class RealSweep(unittest.TestCase):
    """A small study run by quillmarsh-sweep: its results.csv and its run folders give the
    same points, and those are the means and intervals of the table."""

    STUDY = """output = "study"
seeds = 3

[generator]
stations = [10, 16]
flows = 4
packets = 5
end-time = 10

[set]
retry_limit = [1, 4]
"""

    def test_table_and_folders(self):
        if not OPTIONS.run:
            self.skipTest("needs --run")
        sweep = os.path.join(os.path.dirname(OPTIONS.run), "quillmarsh-sweep")
        work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, work)
        study = os.path.join(work, "study.toml")
        with open(study, "w", encoding="utf-8") as f:
            f.write(self.STUDY)
        for command in ("run", "collect"):
            result = subprocess.run([sweep, command, study, "--gen", OPTIONS.gen, "--run",
                                     OPTIONS.run] + (["--jobs", "2"] if command == "run"
                                                     else []),
                                    capture_output=True, text=True, check=False)
            self.assertEqual(0, result.returncode, result.stderr)
        results = os.path.join(work, "study", "results.csv")
        for y in ("delivery_ratio.of_scheduled", "delay_s.mean"):
            tables = []
            for source in (results, os.path.join(work, "study", "runs")):
                out = os.path.join(work, "out-" + os.path.basename(source))
                result = plot("sweep", source, "--x", "retry_limit", "--y", y, "--by",
                              "stations", "--out", out, "--data", "--format", "png")
                self.assertEqual(0, result.returncode, result.stderr)
                table = os.path.join(out, f"{y}-vs-retry_limit-by-stations.csv")
                check_sweep_table(self, table, results, "retry_limit", y, "stations")
                with open(table, encoding="utf-8") as f:
                    tables.append(f.read())
            self.assertEqual(tables[0], tables[1], y)


class GuideFigures(unittest.TestCase):
    """docs/make-analysis-figures.sh runs the commands of the guide's chapter "Analysing
    results" and makes the pictures the guide shows."""

    def test_script_runs_the_guide_commands(self):
        if not (OPTIONS.gen and OPTIONS.run):
            self.skipTest("needs --gen and --run")
        root = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
        script = os.path.join(root, "docs", "make-analysis-figures.sh")
        with open(script, encoding="utf-8") as f:
            lines = f.read().splitlines()
        start = lines.index("# --- the guide's commands") + 1
        commands = [l.strip() for l in lines[start:lines.index("# --- end of the guide's "
                                                               "commands")] if l.strip()]
        # A command given to `shown` stands in the guide without the here-document around it.
        while "shown <<'EOF'" in commands:
            at = commands.index("shown <<'EOF'")
            del commands[commands.index("EOF", at)]
            del commands[at]
        with open(os.path.join(root, "docs", "user-guide.md"), encoding="utf-8") as f:
            guide = f.read()
        chapter = guide[guide.index("## Analysing results"):].splitlines()
        found = iter(l.strip() for l in chapter)
        for command in commands:  # in the guide's chapter, in the same order
            self.assertIn(command, found, "not in the guide's chapter, or out of order")

        bin_dir = os.path.dirname(OPTIONS.run)
        for program in (OPTIONS.gen, OPTIONS.plot):
            self.assertEqual(bin_dir, os.path.dirname(program), "one build folder for all")
        work = tempfile.mkdtemp(prefix="quillmarsh-plot-test.")
        self.addCleanup(shutil.rmtree, work)
        result = subprocess.run(["bash", script, bin_dir, work], capture_output=True,
                                text=True, check=False)
        self.assertEqual(0, result.returncode, result.stderr)
        committed = sorted(n for n in os.listdir(os.path.join(root, "docs", "images",
                                                               "analysis")))
        self.assertEqual(committed, sorted(os.listdir(work)))
        for name in committed:
            self.assertIn(f"(images/analysis/{name})", guide, "the guide shows every picture")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plot", required=True, help="the quillmarsh-plot program")
    parser.add_argument("--gen", help="quillmarsh-gen, for the test of a real run")
    parser.add_argument("--run", help="quillmarsh-run, for the test of a real run")
    parser.add_argument("--version", help="the version quillmarsh-plot must print")
    options, rest = parser.parse_known_args()
    for key, value in vars(options).items():
        setattr(OPTIONS, key, os.path.abspath(value) if value and key != "version" else value)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
