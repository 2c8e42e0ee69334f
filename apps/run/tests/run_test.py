#!/usr/bin/env python3
"""End-to-end tests of quillmarsh-run: the real binary on every example and end-to-end case.

Its --log is compared byte for byte with 'quillmarsh -l' on the same files; its summary with
the text report of the same run and with counts made from its events and items files; the
files are read with Python's csv module and with pandas as they are. Further: the checked-in
outputs of two examples, the seed, the error cases, a run stopped with SIGINT, the digests, a
file name that is not UTF-8, and a table of hostile cases (signals while the program waits,
FIFOs, kernel file systems, --check).

Usage: run_test.py --run BIN --quillmarsh BIN --source-dir DIR [unittest options]
With REGEN=1 the checked-in outputs under apps/run/tests/expected are rewritten instead.
"""

import argparse
import csv
import fcntl
import hashlib
import io
import json
import math
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import pandas as pd

# The tables of cases (the study ranges, the console's inputs) are the package tests' own.
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "python" / "tests"))
from cases import STUDY_RANGES, console_inputs, outside_study_range  # noqa: E402

RUN = None  # set from the command line in main()
QUILLMARSH = None
SOURCE = None
EXPECTED = None
VERSION = None  # the project version that --version must show

TYPES = ["search_request", "search_response", "data", "ack"]
STATUSES = ["delivered", "collision", "out_of_range", "hops_limit_reached"]
EVENT_COLUMNS = ["time", "message_type", "from", "to", "source", "destination", "station",
                 "message_id", "size", "hops_count", "status"]
ITEM_COLUMNS = ["source", "destination", "message_id", "payload_bytes", "scheduled_time",
                "issued", "delivered", "issued_time", "delivery_time", "delay_s", "path_length"]


TRACE_COLUMNS = ["time", "station", "x", "y", "inside", "reason"]


def run(args, cwd=None, timeout=300):
    return subprocess.run([str(RUN)] + [str(a) for a in args], cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=timeout)


def console_run(input_path, path_loss, log, cwd):
    args = [str(QUILLMARSH), "-i", str(input_path)]
    if path_loss is not None:
        args += ["-p", str(path_loss)]
    args += ["-l", str(log)]
    return subprocess.run(args, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=300)


def generated_cases(root):
    """The end-to-end cases whose inputs their generate.sh writes, made under root."""
    for case in sorted((SOURCE / "tests/e2e/generated").iterdir()):
        if not (case / "generate.sh").is_file():
            continue
        made = root / "generated" / case.name
        shutil.copytree(case, made)
        subprocess.run(["bash", "generate.sh"], cwd=made, check=True)
        (made / "generate.sh").unlink()
        yield made


def scenarios(root):
    """(name, folder to copy, input name, path loss name) for every example and case."""
    examples = SOURCE / "examples"
    found = [
        ("example.two_stations", examples, "two_stations.txt", None),
        ("example.chain", examples, "chain.txt", None),
        ("example.mobile", examples, "mobile.txt", None),
        ("example.link_flap", examples, "link_flap.txt", "link_flap_pathloss.txt"),
        ("long.mobile_long", SOURCE / "tests/e2e/long", "mobile_long.txt", None),
    ]
    cases = sorted((SOURCE / "tests/e2e/cases").iterdir()) + list(generated_cases(root))
    for case in cases:
        args_file = case / "args"
        if not args_file.is_file():
            continue
        inputs = console_inputs(args_file.read_text().splitlines())
        if inputs is not None:
            found.append(("e2e." + case.name, case, inputs[0], inputs[1]))
    return found


def assert_same_outputs(test, first, second):
    """The log, items, events and summary under the prefix first are those under second,
    byte for byte but for the summary's wall time."""
    for name in ("log.csv", "items.csv", "events.csv"):
        test.assertEqual(Path(f"{first}{name}").read_bytes(),
                         Path(f"{second}{name}").read_bytes(), name)
    summaries = [json.loads(Path(f"{p}summary.json").read_text()) for p in (first, second)]
    for summary in summaries:
        summary.pop("wall_time_s")
    test.assertEqual(summaries[0], summaries[1])


def copy_inputs(folder, work):
    for entry in folder.iterdir():
        if entry.name == "args" or entry.name.startswith("expected_"):
            continue
        if entry.is_dir():
            shutil.copytree(entry, work / entry.name)
        else:
            shutil.copy2(entry, work / entry.name)


def int32(value):
    """A 64-bit count as the report's 32-bit counter holds it."""
    return (value + 2**31) % 2**32 - 2**31


def report_cell(value):
    """The number and unit as a report row shows a value."""
    shown, unit = float(value), ""
    for letter in "KMG":
        if shown > 10240.0:
            shown, unit = shown / 1024.0, letter
    return "%.0f%s" % (shown, unit)


def parse_report(stdout):
    """{section title: {row label: shown value}} and the finish time of a console run."""
    text = stdout.decode()
    finish = re.search(r"Simulation finished, time: (\S+)", text).group(1)
    sections, current = {}, None
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            current = sections.setdefault(line[:-1], {})
        elif line.startswith("    ") and current is not None:
            label, cells = line[4:28].strip(), line[28:].split()
            current[label] = cells[0]
    return sections, finish


def window_figures(items, start, end, stop):
    """The figures of the window [start, end) of a run that stopped at stop, counted from its
    items file: goodput and offered load in bit/s, and the delivery ratio of the due items."""
    def inside(times):
        return (times >= start) & (times < end)
    length = end - start
    delivered = items[(items["delivered"] == 1) & inside(items["delivery_time"])]
    scheduled = items[inside(items["scheduled_time"])]
    due = scheduled[scheduled["scheduled_time"] < stop]
    return {"goodput_bps": 8 * int(delivered["payload_bytes"].sum()) / length,
            "offered_load_bps": 8 * int(scheduled["payload_bytes"].sum()) / length,
            "of_due": int(due["delivered"].sum()) / len(due) if len(due) else None}


def summary_window_figures(summary):
    return {"goodput_bps": summary["goodput_bps"],
            "offered_load_bps": summary["offered_load_bps"],
            "of_due": summary["delivery_ratio"]["of_due"]}


class Scenario:
    """One run of both programs on the same files, with every output of quillmarsh-run."""

    def __init__(self, name, folder, input_name, path_loss_name, root):
        self.name = name
        self.work = root / name
        self.work.mkdir()
        copy_inputs(folder, self.work)
        # The outputs get a folder of their own: an input may be named like one of them.
        (self.work / "out").mkdir()
        self.console = console_run(input_name, path_loss_name, "out/console-log.csv",
                                   self.work)
        # quillmarsh's rules: some cases hold values no study means on purpose (a retry limit
        # of the lowest int).
        args = [input_name, "--log", "out/log.csv", "--summary", "out/summary.json",
                "--items", "out/items.csv", "--events", "out/events.csv", "--allow-any-value"]
        if path_loss_name is not None:
            args += ["--path-loss", path_loss_name]
        self.args = args
        self.result = run(args, cwd=self.work, timeout=60)
        # quillmarsh reads a device as it comes; quillmarsh-run takes regular files alone.
        self.refused = None
        for what, name in (("simulation", input_name), ("path loss", path_loss_name)):
            if name is not None and self.refused is None and (self.work / name).exists():
                if not stat.S_ISREG(os.stat(self.work / name).st_mode):
                    self.refused = (what, name)
        self.ok = self.console.returncode == 0 and self.refused is None

    def path(self, name):
        return self.work / "out" / name

    def summary(self):
        return json.loads(self.path("summary.json").read_text())


class EveryScenario(unittest.TestCase):
    """The byte identity of the log and the agreement of every output, on every scenario."""

    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="quillmarsh-run-test."))
        cls.scenarios = [Scenario(*s, cls.root) for s in scenarios(cls.root)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_there_are_scenarios_of_both_kinds(self):
        self.assertGreater(sum(s.ok for s in self.scenarios), 20)
        self.assertGreater(sum(not s.ok for s in self.scenarios), 5)

    def test_log_is_byte_identical_to_the_console_log(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                self.assertEqual(0, s.result.returncode, s.result.stderr)
                self.assertEqual(b"", s.result.stderr)
                self.assertEqual(s.path("console-log.csv").read_bytes(),
                                 s.path("log.csv").read_bytes())

    def test_an_input_that_is_no_regular_file_is_refused(self):
        refused = [s for s in self.scenarios if s.refused is not None]
        self.assertGreaterEqual(len(refused), 3)  # /dev/zero, directories
        for s in refused:
            with self.subTest(s.name):
                what, name = s.refused
                self.assertEqual(1, s.result.returncode)
                self.assertEqual(b"", s.result.stdout)
                self.assertRegex(s.result.stderr.decode(),
                                 rf"^quillmarsh-run: cannot load the {what} file "
                                 rf"'{re.escape(name)}': it is a (character device|directory), "
                                 r"not a regular file\n$")
                names = {p.name for p in (s.work / "out").iterdir()}
                self.assertEqual({"console-log.csv"}, names)

    def test_a_failing_load_fails_alike_and_leaves_no_file(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if s.ok or s.refused is not None:
                    continue
                console_error = s.console.stdout.decode().splitlines()[-1]
                text = console_error.removeprefix("Error occurred: ")
                self.assertEqual(1, s.result.returncode)
                self.assertEqual(b"", s.result.stdout)
                stderr = s.result.stderr.decode()
                self.assertRegex(stderr, r"^quillmarsh-run: cannot (load|prepare) the ")
                self.assertIn(text, stderr)
                names = {p.name for p in (s.work / "out").iterdir()}
                self.assertEqual({"console-log.csv"}, names)  # the console's header-only log

    def test_summary_agrees_with_the_text_report(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                report, finish = parse_report(s.console.stdout)
                summary = s.summary()
                self.assertEqual("complete", summary["status"])
                self.assertEqual(finish, "%f" % summary["simulated_time"])
                shown = {}
                for label, key in zip(["Search request", "Search response", "Data", "Ack"],
                                      TYPES):
                    figure = summary["packet_types"][key]
                    shown[("Traffic by packet type [bytes]", label)] = int32(figure["bytes"])
                    shown[("Packets count by packet type", label)] = int32(figure["count"])
                for label, key in zip(["Delivered", "Collision", "Out of range",
                                       "Hops limit reached"], STATUSES):
                    shown[("Packets count by delivery status", label)] = int32(
                        summary["transmissions"][key]["count"])
                for label in ("Scheduled", "Issued", "Delivered"):
                    figure = summary["scheduling"][label.lower()]
                    shown[("Traffic by scheduling status [bytes]", label)] = int32(
                        figure["bytes"])
                    shown[("Packets count by scheduling status", label)] = int32(
                        figure["count"])
                for label, key in (("Minimum", "min"), ("Maximum", "max")):
                    delay = summary["delay_s"][key]
                    length = summary["path_length"][key]
                    shown[("Packet delivery delay [msec]", label)] = (
                        0.0 if delay is None else delay * 1000.0)
                    shown[("Packet delivery path length", label)] = (
                        0.0 if length is None else length)
                for label, key in (("Minimum", "min"), ("Average", "average"),
                                   ("Maximum", "max")):
                    shown[("Upper layer throughput [bit/s]", label)] = (
                        summary["throughput_bps"][key])
                for (title, label), value in shown.items():
                    self.assertEqual(report[title][label], report_cell(value), (title, label))

    def test_events_are_the_log_lines_in_the_same_order(self):
        log_type = {"search_request": "Search request", "search_response": "Search response",
                    "data": "Data", "ack": "Ack"}
        log_status = {"delivered": "Delivered", "collision": "Collision",
                      "out_of_range": "Out of range", "hops_limit_reached": "Hops limit reached"}
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                with open(s.path("events.csv"), newline="") as f:
                    events = list(csv.DictReader(f))
                with open(s.path("log.csv"), newline="") as f:
                    lines = list(csv.reader(f))[1:]
                self.assertEqual(len(lines), len(events))
                for line, e in zip(lines, events):
                    shown = e["station"] if e["station"] != "" else e["destination"]
                    expected = ["%.9f" % float(e["time"]), log_type[e["message_type"]],
                                e["from"], e["to"], e["source"], shown, e["size"],
                                e["hops_count"], log_status[e["status"]]]
                    self.assertEqual(expected, [field.rstrip(" ") for field in line])

    def test_summary_agrees_with_the_events_and_items_files(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                summary = s.summary()
                with open(s.path("events.csv"), newline="") as f:
                    events = list(csv.DictReader(f))
                with open(s.path("log.csv"), "rb") as f:
                    log_lines = f.read().count(b"\n")
                self.assertEqual(summary["log_events"], len(events))
                self.assertEqual(summary["log_events"], log_lines - 1)
                counted = [e for e in events
                           if not (e["status"] == "out_of_range" and e["station"] == "")]
                for status in STATUSES:
                    self.assertEqual(summary["transmissions"][status]["count"],
                                     sum(e["status"] == status for e in counted), status)
                delivered = [e for e in counted if e["status"] == "delivered"]
                self.assertEqual(summary["transmissions"]["delivered"]["bytes"],
                                 sum(int(e["size"]) for e in delivered))
                for kind in TYPES:
                    hops = [e for e in delivered if e["message_type"] == kind]
                    self.assertEqual(summary["packet_types"][kind]["count"], len(hops))
                    self.assertEqual(summary["packet_types"][kind]["bytes"],
                                     sum(int(e["size"]) for e in hops))

                # pandas' default parser may miss a double's last bit; "%.17g" reads back exactly
                # with the round-trip parser.
                items = pd.read_csv(s.path("items.csv"), float_precision="round_trip")
                scheduling = summary["scheduling"]
                self.assertEqual(scheduling["scheduled"]["count"], len(items))
                self.assertEqual(scheduling["scheduled"]["bytes"], items["payload_bytes"].sum())
                for key in ("issued", "delivered"):
                    chosen = items[items[key] == 1]
                    self.assertEqual(scheduling[key]["count"], len(chosen))
                    self.assertEqual(scheduling[key]["bytes"], chosen["payload_bytes"].sum())
                done = items[items["delivered"] == 1]
                if len(done) == 0:
                    self.assertIsNone(summary["delay_s"]["min"])
                    self.assertIsNone(summary["path_length"]["mean"])
                    continue
                self.assertEqual(summary["delay_s"]["min"], done["delay_s"].min())
                self.assertEqual(summary["delay_s"]["max"], done["delay_s"].max())
                self.assertTrue(math.isclose(summary["delay_s"]["mean"],
                                             done["delay_s"].mean(), rel_tol=1e-12))
                self.assertEqual(summary["path_length"]["max"], done["path_length"].max())
                self.assertTrue(math.isclose(summary["path_length"]["mean"],
                                             done["path_length"].mean(), rel_tol=1e-12))
                self.assertTrue(((done["delivery_time"] - done["issued_time"])
                                 == done["delay_s"]).all())
                ratio = summary["delivery_ratio"]["of_scheduled"]
                self.assertEqual(ratio, len(done) / len(items))

    def test_window_figures_agree_with_the_items_file(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                summary = s.summary()
                stop = summary["simulated_time"]
                self.assertEqual({"start": 0, "end": summary["end_time"],
                                  "covered_end": min(stop, summary["end_time"])},
                                 summary["window"])
                self.assertEqual(stop < summary["end_time"],
                                 summary["stopped_before_window_end"])
                items = pd.read_csv(s.path("items.csv"), float_precision="round_trip")
                if summary["end_time"] > 0:
                    self.assertEqual(window_figures(items, 0, summary["end_time"], stop),
                                     summary_window_figures(summary))

    def test_csv_files_load_without_cleaning(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                for name, columns in (("events.csv", EVENT_COLUMNS),
                                      ("items.csv", ITEM_COLUMNS)):
                    raw = s.path(name).read_bytes()
                    self.assertNotIn(b" ", raw)
                    self.assertNotIn(b"\r", raw)
                    rows = list(csv.reader(io.StringIO(raw.decode("ascii"), newline="")))
                    self.assertEqual(columns, rows[0])
                    self.assertTrue(all(len(row) == len(columns) for row in rows))
                    frame = pd.read_csv(s.path(name))
                    self.assertEqual(columns, list(frame.columns))
                    self.assertEqual(len(rows) - 1, len(frame))
                    for column in columns:
                        if column in ("message_type", "status") or frame.empty:
                            continue
                        self.assertTrue(pd.api.types.is_numeric_dtype(frame[column]),
                                        (name, column, frame[column].dtype))
                events = pd.read_csv(s.path("events.csv"))
                self.assertTrue(set(events["message_type"]) <= set(TYPES))
                self.assertTrue(set(events["status"]) <= set(STATUSES))
                self.assertTrue(events["time"].is_monotonic_increasing)

    def test_a_trace_changes_no_other_output(self):
        """Sampling the positions is no part of the run: with --trace every other output is
        byte for byte the same, but for the summary's wall time."""
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok or s.result.returncode != 0:
                    continue
                args = [a.replace("out/", "out/traced-") for a in s.args]
                result = run(args + ["--trace", "out/trace.csv"], cwd=s.work, timeout=120)
                self.assertEqual(0, result.returncode, result.stderr)
                assert_same_outputs(self, f"{s.work}/out/", f"{s.work}/out/traced-")
                with open(s.path("trace.csv"), newline="") as f:
                    rows = list(csv.reader(f))
                self.assertEqual(TRACE_COLUMNS, rows[0])
                self.assertTrue(all(len(row) == len(TRACE_COLUMNS) for row in rows))

    def test_summary_names_its_inputs_with_their_digests(self):
        for s in self.scenarios:
            with self.subTest(s.name):
                if not s.ok:
                    continue
                inputs = s.summary()["inputs"]
                self.assertEqual(["simulation_file", "path_loss_file"], list(inputs))
                for key in ("simulation_file", "path_loss_file"):
                    entry = inputs[key]
                    if entry is None:
                        self.assertEqual("path_loss_file", key)
                        continue
                    path = s.work / entry["path"]
                    if not path.is_file():  # a device: its bytes cannot be read again
                        self.assertIsNone(entry["sha256"])
                        continue
                    self.assertEqual(hashlib.sha256(path.read_bytes()).hexdigest(),
                                     entry["sha256"])


class CheckedInOutputs(unittest.TestCase):
    """The whole outputs of two examples, against files kept in the repository."""

    def test_outputs_match_the_checked_in_files(self):
        regen = os.environ.get("REGEN") == "1"
        runs = {"chain": ["chain.txt"],
                "link_flap": ["link_flap.txt", "--path-loss", "link_flap_pathloss.txt",
                              "--seed", "7", "--end-time", "10"]}
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            copy_inputs(SOURCE / "examples", work)
            for name, args in runs.items():
                outputs = {f"{name}.summary.json": "--summary", f"{name}.items.csv": "--items",
                           f"{name}.events.csv": "--events"}
                command = list(args)
                if name == "chain":
                    outputs.update({"chain.per_flow.csv": "--per-flow",
                                    "chain.per_station.csv": "--per-station",
                                    "chain.series.csv": "--series"})
                    command += ["--bins", "0.5"]
                for file, option in outputs.items():
                    command += [option, file]
                result = run(command + ["--quiet"], cwd=work)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(b"", result.stdout)
                for file in outputs:
                    text = (work / file).read_text()
                    # The one figure that differs from run to run.
                    text = re.sub(r'"wall_time_s": [^,]+,', '"wall_time_s": 0,', text)
                    if regen:
                        (EXPECTED / file).write_text(text)
                    else:
                        self.assertEqual((EXPECTED / file).read_text(), text, file)


class SeedAndSettings(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-seed."))
        copy_inputs(SOURCE / "examples", self.work)

    def tearDown(self):
        shutil.rmtree(self.work)

    def log_of(self, *args):
        result = run(["chain.txt", "--log", "out.csv", "--summary", "out.json", "-q"] +
                     list(args), cwd=self.work)
        self.assertEqual(0, result.returncode, result.stderr)
        return (self.work / "out.csv").read_bytes(), json.loads(
            (self.work / "out.json").read_text())

    def test_seed_one_is_the_default_and_others_draw_differently(self):
        default, summary = self.log_of()
        self.assertEqual(1, summary["seed"])
        seed_one, _ = self.log_of("--seed", "1")
        self.assertEqual(default, seed_one)
        seed_two, summary = self.log_of("--seed", "2")
        self.assertEqual(2, summary["seed"])
        self.assertNotEqual(default, seed_two)
        self.assertEqual(seed_two, self.log_of("--seed", "2")[0])
        self.assertNotEqual(seed_two, self.log_of("--seed", "4294967295")[0])

    def test_end_time_ends_the_run_earlier(self):
        _, summary = self.log_of("--end-time", "2.5")
        self.assertEqual(2.5, summary["end_time"])
        self.assertGreater(summary["simulated_time"], 2.5)
        self.assertLess(summary["simulated_time"], 4.0)
        self.assertEqual(2, summary["scheduling"]["issued"]["count"])


class TraceOfAMovingRun(unittest.TestCase):
    """A generated scenario in which every station moves and many leave: the trace at several
    intervals leaves the run as it is."""

    def test_no_output_changes_at_any_interval(self):
        work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-trace."))
        self.addCleanup(shutil.rmtree, work)
        subprocess.run([str(RUN.with_name("quillmarsh-gen")), "-o", "moving.txt", "-n", "60",
                        "--motion", "moving", "--min-speed", "5", "--max-speed", "25",
                        "--seed", "11"], cwd=work, check=True)
        outputs = ["--log", "log.csv", "--summary", "summary.json", "--items", "items.csv",
                   "--events", "events.csv"]
        plain = run(["moving.txt", "-q"] + outputs, cwd=work)
        self.assertEqual(0, plain.returncode, plain.stderr)
        for interval in ("0.1", "0.013", "7"):
            with self.subTest(interval):
                folder = work / interval
                folder.mkdir()
                traced = run(["moving.txt", "-q", "--trace", f"{interval}/trace.csv",
                              "--trace-interval", interval]
                             + [f"{interval}/{a}" if a.endswith(("csv", "json")) else a
                                for a in outputs], cwd=work)
                self.assertEqual(0, traced.returncode, traced.stderr)
                assert_same_outputs(self, f"{work}/", f"{folder}/")
                trace = pd.read_csv(folder / "trace.csv")
                self.assertEqual(TRACE_COLUMNS, list(trace.columns))
                self.assertGreater((trace["reason"] == "leave").sum(), 5)
                self.assertEqual(60, (trace["reason"] == "start").sum())


class VelocityPlans(unittest.TestCase):
    """--mobility: each change takes effect after the step at its time, a step happens at each
    change time, the trace shows a velocity row there, and the fast engine's run is the
    console program's step by step (the engine differential test compares them)."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-plan."))
        self.addCleanup(shutil.rmtree, self.work)
        copy_inputs(SOURCE / "examples", self.work)

    def test_a_turn_shows_in_the_trace_and_in_the_deliveries(self):
        # two_stations.txt: 0 at (-200, -100) and 1 at (-150, -100), at rest, range 100; one
        # packet from 0 to 1 at 1.5 s. Off at 200 units/s from 0.5 s and stopped at 1.25 s,
        # station 1 stands 200 away by then: out of range when the packet goes.
        (self.work / "plan.txt").write_text(
            "# station 1 leaves its neighbour\n0.5 1 200 0\n1.25 1 0 0  # and stops\n")
        plain = run(["two_stations.txt", "-q", "--items", "plain.csv"], cwd=self.work)
        self.assertEqual(0, plain.returncode, plain.stderr)
        planned = run(["two_stations.txt", "-q", "--mobility", "plan.txt", "--items",
                       "items.csv", "--trace", "trace.csv", "--trace-interval", "0.25"],
                      cwd=self.work)
        self.assertEqual(0, planned.returncode, planned.stderr)
        trace = pd.read_csv(self.work / "trace.csv")
        turns = trace[trace["reason"] == "velocity"]
        self.assertEqual([(0.5, 1, -150.0), (1.25, 1, 0.0)],
                         [(r.time, r.station, r.x) for r in turns.itertuples()])
        one = trace[(trace["station"] == 1) & (trace["reason"] == "sample")]
        # Where the old velocity brought it by each sample: at rest to 0.5 s, then 200/s.
        self.assertEqual([-150.0, -150.0, -100.0, -50.0, 0.0, 0.0],
                         list(one["x"][:6]))
        self.assertEqual(1, pd.read_csv(self.work / "plain.csv")["delivered"].sum())
        self.assertEqual(0, pd.read_csv(self.work / "items.csv")["delivered"].sum())

    def test_a_plan_that_changes_nothing_keeps_the_deliveries(self):
        # Zero velocities for resting stations: only the extra steps at the change times.
        (self.work / "plan.txt").write_text("".join(f"{t} {s} 0 0\n" for t in (1, 2, 3)
                                                    for s in range(6)))
        plain = run(["chain.txt", "-q", "--items", "plain.csv"], cwd=self.work)
        planned = run(["chain.txt", "-q", "--mobility", "plan.txt", "--items", "items.csv"],
                      cwd=self.work)
        self.assertEqual(0, planned.returncode, planned.stderr)
        self.assertEqual((self.work / "plain.csv").read_bytes(),
                         (self.work / "items.csv").read_bytes())
        del plain

    def test_the_summary_names_the_plan_with_its_digest(self):
        plan = b"# station 1 leaves\r\n0.5 1 200 0\n\n1.25 1 0 0"  # no newline at the end
        (self.work / "plan.txt").write_bytes(plan)
        result = run(["two_stations.txt", "-q", "--mobility", "plan.txt", "--summary",
                      "s.json"], cwd=self.work)
        self.assertEqual(0, result.returncode, result.stderr)
        inputs = json.loads((self.work / "s.json").read_text())["inputs"]
        self.assertEqual(["simulation_file", "path_loss_file", "mobility_file"], list(inputs))
        self.assertIsNone(inputs["path_loss_file"])
        self.assertEqual({"path": "plan.txt", "sha256": hashlib.sha256(plan).hexdigest()},
                         inputs["mobility_file"])


class Window(unittest.TestCase):
    """--window: the rates are over the window's length and the ratio of_due over the items
    due in it before the stop, whenever the run stops."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-window."))
        copy_inputs(SOURCE / "examples", self.work)
        # One more item, far after the others, that keeps the run going until about 50 s.
        (self.work / "chain-late.txt").write_text(
            (self.work / "chain.txt").read_text() + "5 0 5 50.0 500 8\n")

    def tearDown(self):
        shutil.rmtree(self.work)

    def summary_and_items(self, *args):
        result = run(list(args) + ["--summary", "s.json", "--items", "i.csv", "-q"],
                     cwd=self.work)
        self.assertEqual(0, result.returncode, result.stderr)
        return (json.loads((self.work / "s.json").read_text()),
                pd.read_csv(self.work / "i.csv", float_precision="round_trip"))

    def test_rates_do_not_depend_on_the_stop_time(self):
        # Each pair delivers the same packets inside the window but stops at other times.
        cases = [
            ("a late item keeps the run going", ["chain.txt", "--window", "0:5"],
             ["chain-late.txt", "--window", "0:5"], 8 * 1700 / 5),
            ("a lower end time", ["chain.txt", "--window", "0:3"],
             ["chain.txt", "--window", "0:3", "--end-time", "3.2"], 8 * 1000 / 3),
            ("a warm-up", ["chain.txt", "--window", "1.5:4"],
             ["chain-late.txt", "--window", "1.5:4"], 8 * 700 / 2.5),
        ]
        for name, first, second, goodput in cases:
            with self.subTest(name):
                a, _ = self.summary_and_items(*first)
                b, _ = self.summary_and_items(*second)
                self.assertNotEqual(a["simulated_time"], b["simulated_time"])
                self.assertEqual(goodput, a["goodput_bps"])
                self.assertEqual(a["window"]["end"], b["window"]["end"])
                for key in ("goodput_bps", "offered_load_bps"):
                    self.assertEqual(a[key], b[key], key)

    def test_of_due_counts_the_items_due_before_the_stop(self):
        # (name, arguments, window start and end, of_due, of_scheduled)
        cases = [
            ("an end time before the last item", ["--end-time", "2.5"], (0, 2.5), 1.0, 0.5),
            ("a window past the end time", ["--end-time", "2.5", "--window", "0:10"], (0, 10),
             1.0, 0.5),
            ("a warm-up", ["--window", "1.5:60"], (1.5, 60), 1.0, 1.0),
            ("a window after the run", ["--window", "100:200"], (100, 200), None, 1.0),
        ]
        for name, args, (start, end), of_due, of_scheduled in cases:
            with self.subTest(name):
                summary, items = self.summary_and_items("chain.txt", *args)
                stop = summary["simulated_time"]
                self.assertEqual("complete", summary["status"])
                self.assertEqual({"start": start, "end": end,
                                  "covered_end": max(start, min(end, stop))},
                                 summary["window"])
                self.assertEqual(stop < end, summary["stopped_before_window_end"])
                self.assertEqual(of_due, summary["delivery_ratio"]["of_due"])
                self.assertEqual(of_scheduled, summary["delivery_ratio"]["of_scheduled"])
                self.assertEqual(window_figures(items, start, end, stop),
                                 summary_window_figures(summary))

    def test_a_window_past_the_end_time_is_marked(self):
        summary, _ = self.summary_and_items("chain-late.txt", "--end-time", "10",
                                            "--window", "5:55")
        self.assertTrue(summary["stopped_before_window_end"])
        self.assertEqual(summary["simulated_time"], summary["window"]["covered_end"])
        self.assertEqual(0.0, summary["goodput_bps"])
        self.assertEqual(8 * 500 / 50, summary["offered_load_bps"])
        self.assertIsNone(summary["delivery_ratio"]["of_due"])


class EveryParameter(unittest.TestCase):
    """--set on every header parameter that --list-parameters names."""

    def test_set_takes_every_parameter(self):
        listing = run(["--list-parameters"])
        self.assertEqual(0, listing.returncode)
        names = [line.split()[0] for line in listing.stdout.decode().splitlines()]
        self.assertIn("retry_limit", names)
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            copy_inputs(SOURCE / "examples", work)

            def run_with(*args):
                result = run(["chain.txt", "--log", "log.csv", "--summary", "s.json", "-q"] +
                             list(args), cwd=work)
                self.assertEqual(0, result.returncode, result.stderr)
                return (work / "log.csv").read_bytes(), json.loads((work / "s.json").read_text())

            log, summary = run_with()
            self.assertEqual(names, list(summary["parameters"]))
            for name in names:
                with self.subTest(name):
                    value = summary["parameters"][name]
                    # The file's own value changes nothing.
                    same_log, same = run_with("--set", f"{name}={value!r}")
                    self.assertEqual(log, same_log)
                    self.assertEqual({name: repr(value)}, same["set"])
                    changed = value + 1 if isinstance(value, int) else value * 1.5 + 1
                    _, other = run_with("--set", f"{name}={changed!r}")
                    self.assertEqual(changed, other["parameters"][name])
                    unchanged = {k: v for k, v in other["parameters"].items() if k != name}
                    self.assertEqual({k: v for k, v in summary["parameters"].items()
                                      if k != name}, unchanged)
            _, both = run_with("--set", "end_time=3", "--end-time", "2")
            self.assertEqual(2, both["end_time"])


class StudyRange(unittest.TestCase):
    """Values the simulation file reader takes but no study means, refused in --set,
    --end-time and the simulation file alike unless --allow-any-value is given."""

    def test_every_value_outside_its_range_is_refused_with_the_range(self):
        for name, refused, range_text, edge in STUDY_RANGES:
            for value in refused:
                with self.subTest(f"{name}={value}"):
                    result = run(["--check", "--set", f"{name}={value}"])
                    self.assertEqual(2, result.returncode)
                    self.assertEqual(
                        "quillmarsh-run: " + outside_study_range(f"--set {name}={value}", name,
                                                                 value, range_text),
                        result.stderr.decode().splitlines()[0])
                    result = run(["--check", "--set", f"{name}={value}", "--allow-any-value"])
                    self.assertEqual(0, result.returncode, result.stderr)
            with self.subTest(f"{name}={edge}"):
                self.assertEqual(0, run(["--check", "--set", f"{name}={edge}"]).returncode)
        result = run(["--check", "--end-time", "-3"])
        self.assertEqual(2, result.returncode)
        self.assertEqual("quillmarsh-run: " + outside_study_range(
            "--end-time -3", "end_time", "-3", "a finite number greater than 0"),
            result.stderr.decode().splitlines()[0])

    def test_the_listing_gives_the_study_range_after_the_default(self):
        lines = {line.split()[0]: line for line in
                 run(["--list-parameters"]).stdout.decode().splitlines()}
        self.assertEqual("retry_limit int -2147483648 2147483647 5 1 2147483647",
                         lines["retry_limit"])
        self.assertEqual("end_time real -1.7976931348623157e+308 1.7976931348623157e+308 60 "
                         ">0 1.7976931348623157e+308", lines["end_time"])

    def test_a_files_own_value_outside_its_range_fails_the_run(self):
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            text = (SOURCE / "examples/chain.txt").read_text()
            (work / "sim.txt").write_text(text.replace("20 5 0.05 60", "20 0 0.05 60", 1))
            result = run(["sim.txt", "--log", "log.csv", "-q"], cwd=work)
            self.assertEqual(1, result.returncode)
            self.assertEqual("quillmarsh-run: " + outside_study_range(
                "'sim.txt'", "retry_limit", "0", "an integer of at least 1") + "\n",
                result.stderr.decode())
            self.assertEqual(["sim.txt"], sorted(p.name for p in work.iterdir()))
            # Put in the range by --set, or taken as quillmarsh takes it.
            self.assertEqual(0, run(["sim.txt", "-q", "--set", "retry_limit=1"],
                                    cwd=work).returncode)
            result = run(["sim.txt", "--log", "log.csv", "-q", "--allow-any-value"], cwd=work)
            self.assertEqual(0, result.returncode, result.stderr)
            console = console_run("sim.txt", None, "console.csv", work)
            self.assertEqual(0, console.returncode)
            self.assertEqual((work / "console.csv").read_bytes(),
                             (work / "log.csv").read_bytes())


class OptionListing(unittest.TestCase):
    """--list-options, which programs such as quillmarsh-sweep read instead of the help text:
    the options of --help, each with its kind."""

    # Every option of the help text and the kind the listing gives it.
    KINDS = {
        "path-loss": "path",
        "mobility": "path",
        "seed": "seed",
        "end-time": "text",
        "window": "text",
        "set": "text",
        "allow-any-value": "flag",
        "log": "output",
        "summary": "output",
        "items": "output",
        "events": "output",
        "trace": "output",
        "trace-interval": "text",
        "per-flow": "output",
        "per-station": "output",
        "series": "output",
        "bins": "text",
        "progress": "choice",
        "quiet": "flag",
        "help": "flag",
        "version": "flag",
        "list-parameters": "flag",
        "list-options": "flag",
        "check": "flag",
    }
    # An option line of the help text: "  -s, --seed N   ..." takes a value, "  -q, --quiet" not.
    HELP_OPTION = re.compile(r"^\s+(?:-[A-Za-z], )?--([a-z][a-z0-9-]*)( [^ ])?")

    def listing(self):
        result = run(["--list-options"])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(b"", result.stderr)
        return {line.split()[0]: line.split()[1:]
                for line in result.stdout.decode().splitlines()}

    def test_every_option_of_the_help_is_listed_with_its_kind(self):
        shown = {}
        for line in run(["--help"]).stdout.decode().splitlines():
            match = self.HELP_OPTION.match(line)
            if match:
                shown[match.group(1)] = match.group(2) is not None
        listed = self.listing()
        self.assertEqual(sorted(self.KINDS), sorted(shown))
        self.assertEqual(sorted(shown), sorted(listed))
        for name, takes_value in shown.items():
            with self.subTest(name):
                self.assertEqual(self.KINDS[name], listed[name][0])
                self.assertEqual(takes_value, listed[name][0] != "flag")
        self.assertEqual(["seed", "0", "4294967295", "1"], listed["seed"])
        self.assertEqual(["choice", "auto|always|never", "auto"], listed["progress"])

    def test_the_outputs_are_the_options_that_write_a_file(self):
        outputs = [name for name, words in self.listing().items() if words[0] == "output"]
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            copy_inputs(SOURCE / "examples", work)
            before = set(p.name for p in work.iterdir())
            args = ["chain.txt", "-q"]
            for name in outputs:
                args += [f"--{name}", f"written-by-{name}"]
            args += ["--bins", "1"]  # the series' width
            result = run(args, cwd=work)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertEqual(sorted(f"written-by-{name}" for name in outputs),
                             sorted(set(p.name for p in work.iterdir()) - before))


def scenario_text(stations, traffic, count=None, buffer_size=65536, end_time=10.0):
    """A simulation file: the usual header with the given buffer and end time, station lines
    "id x y heading speed" and traffic lines "id from to time payload hops"."""
    count = len(stations) if count is None else count
    return (f"600 400 {count}\n2000 0.2 64 {buffer_size}\n64 20 10 2\n20 5 0.05 {end_time}\n\n" +
            "\n".join(stations) + "\n\n" + "\n".join(traffic) + "\n")


# Each drop cause on a scenario built to cause it (the radio range is 100): the scenario and
# the drops the summary must count, by cause; every cause left out is 0.
DROP_CASES = {
    # Three 1032-byte packets due together into a buffer of 1100 bytes: the first waits for
    # its route and Ack, the other two find the buffer full.
    "buffer full at the source": (
        scenario_text(["0 100 100 0 0", "1 150 100 0 0"],
                      ["1 0 1 1.0 1000 8", "2 0 1 1.0 1000 8", "3 0 1 1.0 1000 8"],
                      buffer_size=1100),
        {"buffer_full": 2}),
    # Station 1 holds a packet of its own when 0's packet to 2 reaches it: no room to pass
    # it on.
    "buffer full at a relay": (
        scenario_text(["0 100 100 0 0", "1 180 100 0 0", "2 260 100 0 0"],
                      ["1 1 2 0.5 1000 8", "2 0 2 1.0 1000 8", "3 1 2 1.02 1000 8",
                       "4 1 2 2.505 1000 8"], buffer_size=1100),
        {"buffer_full": 1}),
    # The destination answers the route search and leaves the range at 400 units/s while
    # the packet is on air: every attempt goes unanswered.
    "retry limit": (
        scenario_text(["0 100 100 0 0", "1 199.5 100 0 400"], ["1 0 1 0.0 1000 8"]),
        {"retry_limit": 1}),
    # A two-hop route for a packet that may make one hop: it waits for a shorter one.
    "hop limit": (
        scenario_text(["0 100 100 0 0", "1 180 100 0 0", "2 260 100 0 0"],
                      ["1 0 2 1.0 500 1"]),
        {"hop_limit": 1}),
    "route not found": (
        scenario_text(["0 100 100 0 0", "1 300 100 0 0"], ["1 0 1 1.0 500 8"]),
        {"route_not_found": 1}),
    # Station 0 waits for a route to a station out of reach, and leaves the area at 0.5 s.
    "left the area": (
        scenario_text(["0 5 100 180 10", "1 300 100 0 0"], ["1 0 1 0.1 500 8"]),
        {"left_area": 1}),
    # The run ends while the packet waits for its Ack.
    "end of run": (
        scenario_text(["0 100 100 0 0", "1 150 100 0 0"], ["1 0 1 1.0 1000 8"],
                      end_time=1.003),
        {"end_of_run": 1}),
}
DROP_CAUSES = ["buffer_full", "retry_limit", "hop_limit", "route_not_found", "left_area",
               "end_of_run"]
# Control transmissions counted by hand (each time a Search request, Search response or Ack
# goes on air, however many stations hear it; 36 bytes on air, 4 more for each hop of the path
# it carries): the scenario, the transmissions of each station, their bytes, and the control
# packets received (one for every station that heard one whole).
CONTROL_CASES = {
    # 0 asks for 1 (heard by 1), 1 answers, 0 acknowledges the answer; the Data packet goes
    # and 1 acknowledges it.
    "a chain of two": (
        scenario_text(["0 100 100 0 0", "1 150 100 0 0"], ["1 0 1 1.0 100 8"]),
        [2, 2], 144, 4),
    # 0's request is heard by 1, 2 and 3 and goes on air once; 2 passes it on (heard by 1 and
    # 3: 40 bytes, its path has a hop); 1 answers both copies and 0 acknowledges each answer.
    "a request heard by three": (
        scenario_text(["0 100 100 0 0", "1 150 100 0 0", "2 100 150 0 0", "3 50 100 0 0"],
                      ["1 0 1 1.0 100 8"]),
        [3, 3, 1, 0], 256, 10),
    # Five requests that nobody hears: on air all the same.
    "requests that nobody hears": (
        scenario_text(["0 100 100 0 0", "1 300 100 0 0"], ["1 0 1 1.0 500 8"]),
        [5, 0], 180, 0),
    # A Data packet that its hops limit of 0 keeps off the air: the route is found, the Data
    # packet never goes.
    "a Data packet its hops limit stops": (
        scenario_text(["0 100 100 0 0", "1 150 100 0 0"], ["1 0 1 1.0 500 0"]),
        [2, 1], 108, 3),
}
PER_FLOW_COLUMNS = ["source", "destination", "scheduled", "offered", "delivered", "ratio",
                    "delay_mean_s", "delay_p50_s", "delay_p95_s", "delay_max_s", "hops_mean"]
PER_STATION_COLUMNS = (["station", "sent", "forwarded", "received", "collisions"] +
                       [f"drops_{cause}" for cause in DROP_CAUSES] +
                       ["control_transmissions", "control_bytes"])
SERIES_COLUMNS = ["start", "end", "in_window", "offered", "issued", "delivered",
                  "delivered_bytes", "goodput_bps", "collisions", "drops", "control_transmissions",
                  "control_bytes"]


class ResultsFiles(unittest.TestCase):
    """--per-flow, --per-station and --series, and the summary's drops, against counts made
    here from the events and items files."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-results."))
        copy_inputs(SOURCE / "examples", self.work)
        for name, (text, _) in DROP_CASES.items():
            (self.work / (name.replace(" ", "_") + ".txt")).write_text(text)
        for name, (text, *_) in CONTROL_CASES.items():
            (self.work / (name.replace(" ", "_") + ".txt")).write_text(text)

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_all(self, args, bins=1.0):
        outputs = ["--summary", "s.json", "--items", "i.csv", "--events", "e.csv",
                   "--per-flow", "f.csv", "--per-station", "p.csv", "--series", "b.csv",
                   "--bins", repr(bins)]
        result = run(list(args) + outputs + ["-q"], cwd=self.work)
        self.assertEqual(0, result.returncode, result.stderr)
        read = lambda name: pd.read_csv(self.work / name, float_precision="round_trip")
        return (json.loads((self.work / "s.json").read_text()), read("i.csv"), read("e.csv"),
                read("f.csv"), read("p.csv"), read("b.csv"))

    def scenario_runs(self):
        return ([["chain.txt"], ["mobile.txt"], ["chain.txt", "--window", "2:3.5"],
                 ["link_flap.txt", "--path-loss", "link_flap_pathloss.txt", "--end-time", "10"]] +
                [[name.replace(" ", "_") + ".txt"] for name in DROP_CASES])

    def test_each_drop_cause_on_a_scenario_made_for_it(self):
        for name, (_, expected) in DROP_CASES.items():
            with self.subTest(name):
                summary, *_, stations, _ = self.run_all([name.replace(" ", "_") + ".txt"])
                self.assertEqual({cause: expected.get(cause, 0) for cause in DROP_CAUSES},
                                 summary["drops"])
                for cause in DROP_CAUSES:
                    self.assertEqual(summary["drops"][cause],
                                     int(stations[f"drops_{cause}"].sum()), cause)

    def test_per_flow_figures_agree_with_the_items_file(self):
        for args in self.scenario_runs():
            with self.subTest(args):
                summary, items, _, flows, _, _ = self.run_all(args)
                self.assertEqual(PER_FLOW_COLUMNS, list(flows.columns))
                window, stop = summary["window"], summary["simulated_time"]
                due = items["scheduled_time"]
                items["offered"] = (due >= window["start"]) & (due < window["end"]) & (due < stop)
                rows = []
                for (source, destination), flow in items.groupby(["source", "destination"]):
                    counted = flow[flow["offered"] & (flow["delivered"] == 1)]
                    delays = counted["delay_s"]
                    offered = int(flow["offered"].sum())
                    rows.append([source, destination, len(flow), offered, len(counted),
                                 len(counted) / offered if offered else None,
                                 delays.mean() if len(counted) else None,
                                 delays.quantile(0.5) if len(counted) else None,
                                 delays.quantile(0.95) if len(counted) else None,
                                 delays.max() if len(counted) else None,
                                 counted["path_length"].mean() if len(counted) else None])
                self.assertEqual(len(rows), len(flows))
                for row, (_, got) in zip(rows, flows.iterrows()):
                    for column, value in zip(PER_FLOW_COLUMNS, row):
                        if value is None:
                            self.assertTrue(pd.isna(got[column]), column)
                        else:
                            self.assertAlmostEqual(value, got[column], places=12, msg=column)
                # The flows' offered and delivered items are those of delivery_ratio.of_due.
                offered = int(flows["offered"].sum())
                ratio = summary["delivery_ratio"]["of_due"]
                if offered:
                    self.assertEqual(ratio, int(flows["delivered"].sum()) / offered)

    def test_per_station_figures_agree_with_the_events_and_items_files(self):
        for args in self.scenario_runs():
            with self.subTest(args):
                summary, items, events, _, stations, _ = self.run_all(args)
                self.assertEqual(PER_STATION_COLUMNS, list(stations.columns))
                delivered = events[events["status"] == "delivered"]
                data = delivered[delivered["message_type"] == "data"]
                control = delivered[delivered["message_type"] != "data"]
                final = data[data["station"] == data["to"]]
                passed_on = data[(data["station"] != data["to"]) & (data["to"] != -1)]
                heard = events[events["status"].isin(["delivered", "out_of_range"]) &
                               (events["message_type"] != "data")]
                heard = heard.drop_duplicates(["time", "message_type", "from", "to", "source",
                                               "message_id", "hops_count"])
                collided = events[events["status"] == "collision"]
                issued = items[items["issued"] == 1]
                for _, row in stations.iterrows():
                    station = row["station"]
                    self.assertEqual((issued["source"] == station).sum(), row["sent"])
                    self.assertEqual((final["station"] == station).sum(), row["received"])
                    self.assertEqual((collided["station"] == station).sum(), row["collisions"])
                    # Every control transmission that someone reported (those that all
                    # hearers ignored leave no event) was one of its sender's.
                    reported = heard[heard["source"] == station]
                    self.assertLessEqual(len(reported), row["control_transmissions"])
                    self.assertLessEqual(reported["size"].sum(), row["control_bytes"])
                    # A hop that ends short of its destination is passed on, unless the
                    # relay's buffer is full.
                    reached = (passed_on["station"] == station).sum()
                    self.assertLessEqual(row["forwarded"], reached)
                    self.assertLessEqual(reached - row["forwarded"], row["drops_buffer_full"])
                    if summary["drops"]["buffer_full"] == 0:
                        self.assertEqual(reached, row["forwarded"])
                self.assertEqual(summary["transmissions"]["collision"]["count"],
                                 int(stations["collisions"].sum()))
                sent = summary["routing_overhead"]["control"]["transmissions"]
                self.assertEqual(sent, {"count": int(stations["control_transmissions"].sum()),
                                        "bytes": int(stations["control_bytes"].sum())})
                self.assertEqual({"count": len(control), "bytes": int(control["size"].sum())},
                                 summary["routing_overhead"]["control"]["received"])

    def test_control_transmissions_counted_by_hand(self):
        for name, (_, by_station, sent_bytes, received) in CONTROL_CASES.items():
            with self.subTest(name):
                summary, _, _, _, stations, series = self.run_all(
                    [name.replace(" ", "_") + ".txt"])
                overhead = summary["routing_overhead"]
                sent = {"count": sum(by_station), "bytes": sent_bytes}
                self.assertEqual(sent, overhead["control"]["transmissions"])
                self.assertEqual(received, overhead["control"]["received"]["count"])
                self.assertEqual(by_station, list(stations["control_transmissions"]))
                self.assertEqual(sent, {"count": int(series["control_transmissions"].sum()),
                                        "bytes": int(series["control_bytes"].sum())})
                delivered = summary["scheduling"]["delivered"]["count"]
                self.assertEqual({"count": sent["count"] / delivered,
                                  "bytes": sent["bytes"] / delivered}
                                 if delivered else {"count": None, "bytes": None},
                                 overhead["transmissions_per_delivered"])

    def test_bins_add_up_to_the_totals(self):
        for args in self.scenario_runs()[:4]:
            for bins in (0.7, 1.0, 7.0, 100.0):
                with self.subTest(args=args, bins=bins):
                    summary, items, _, _, _, series = self.run_all(args, bins)
                    self.assertEqual(SERIES_COLUMNS, list(series.columns))
                    end_time, stop = summary["end_time"], summary["simulated_time"]
                    count = int(end_time // bins) + 1
                    self.assertEqual(count, len(series))
                    self.assertEqual([k * bins for k in range(count)], list(series["start"]))
                    self.assertEqual([(k + 1) * bins for k in range(count)], list(series["end"]))
                    window = summary["window"]
                    self.assertEqual(list((series["start"] >= window["start"]) &
                                          (series["end"] <= window["end"])),
                                     list(series["in_window"] == 1))
                    scheduling = summary["scheduling"]
                    types = summary["packet_types"]
                    control = [t for t in types if t != "data"]
                    due = items["scheduled_time"]
                    totals = {
                        "offered": int(((due < stop) & (due < count * bins)).sum()),
                        "issued": scheduling["issued"]["count"],
                        "delivered": scheduling["delivered"]["count"],
                        "delivered_bytes": scheduling["delivered"]["bytes"],
                        "collisions": summary["transmissions"]["collision"]["count"],
                        "drops": sum(summary["drops"][c] for c in DROP_CAUSES[:3]),
                        "control_transmissions":
                            summary["routing_overhead"]["control"]["transmissions"]["count"],
                        "control_bytes":
                            summary["routing_overhead"]["control"]["transmissions"]["bytes"],
                    }
                    self.assertEqual(totals, {k: int(series[k].sum()) for k in totals})
                    overhead = summary["routing_overhead"]
                    self.assertEqual({"count": sum(types[t]["count"] for t in control),
                                      "bytes": sum(types[t]["bytes"] for t in control)},
                                     overhead["control"]["received"])
                    delivered = totals["delivered"]
                    self.assertEqual({"count": totals["control_transmissions"] / delivered,
                                      "bytes": totals["control_bytes"] / delivered}
                                     if delivered else {"count": None, "bytes": None},
                                     overhead["transmissions_per_delivered"])
                    self.assertEqual(list(8 * series["delivered_bytes"] / bins),
                                     list(series["goodput_bps"]))

    def test_a_width_that_makes_too_many_bins_is_refused_after_the_load(self):
        before = sorted(p.name for p in self.work.iterdir())
        result = run(["chain.txt", "--series", "b.csv", "--bins", "1e-6", "--summary", "s.json"],
                     cwd=self.work)
        self.assertEqual(2, result.returncode)
        self.assertEqual(b"quillmarsh-run: --bins 1e-06 makes more than 10000000 bins up to the "
                         b"end time 60 s\n", result.stderr)
        self.assertEqual(before, sorted(p.name for p in self.work.iterdir()))

    def test_an_interrupted_run_leaves_the_three_files_as_far_as_it_got(self):
        shutil.copy(SOURCE / "tests/e2e/long/mobile_long.txt", self.work)
        outputs = ["--log", "log.csv", "--summary", "s.json", "--per-flow", "f.csv",
                   "--per-station", "p.csv", "--series", "b.csv", "--bins", "1e6"]
        process = subprocess.Popen(
            [str(RUN), "mobile_long.txt", "--end-time", "1e9", "--progress", "never", "-q"] +
            outputs, cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL)
        wait_until(lambda: log_has_grown(self.work, process), process)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(130, process.returncode, stderr)
        self.assertIn(b"'f.interrupted.csv', 'p.interrupted.csv', 'b.interrupted.csv', "
                      b"'s.interrupted.json'", stderr)
        summary = json.loads((self.work / "s.interrupted.json").read_text())
        stations = pd.read_csv(self.work / "p.interrupted.csv")
        for cause in DROP_CAUSES:
            self.assertEqual(summary["drops"][cause], int(stations[f"drops_{cause}"].sum()))
        flows = pd.read_csv(self.work / "f.interrupted.csv")
        self.assertEqual(summary["delivery_ratio"]["of_due"],
                         flows["delivered"].sum() / flows["offered"].sum())
        series = pd.read_csv(self.work / "b.interrupted.csv")
        self.assertEqual(1001, len(series))
        self.assertEqual(summary["scheduling"]["delivered"]["count"],
                         int(series["delivered"].sum()))
        self.assertFalse([p.name for p in self.work.iterdir() if ".tmp." in p.name])

    def test_the_new_outputs_change_no_other_output(self):
        plain = ["--log", "l.csv", "--summary", "s.json", "--items", "i.csv", "--events",
                 "e.csv"]
        names = ["l.csv", "s.json", "i.csv", "e.csv"]

        def outputs(extra):
            result = run(["mobile.txt", "-q"] + plain + extra, cwd=self.work)
            self.assertEqual(0, result.returncode, result.stderr)
            return [re.sub(rb'"wall_time_s": [^,]+,', b"", (self.work / n).read_bytes())
                    for n in names]

        self.assertEqual(outputs([]), outputs(["--per-flow", "f.csv", "--per-station", "p.csv",
                                               "--series", "b.csv", "--bins", "0.5"]))


class Errors(unittest.TestCase):
    """Usage errors exit with 2, run errors with 1; each says what is wrong on standard
    error, prints nothing on standard output and leaves no file behind."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-errors."))
        copy_inputs(SOURCE / "examples", self.work)
        (self.work / "broken.txt").write_text("600 400 2\n2000 0.2 64\n")
        (self.work / "bad-loss.txt").write_text("0 0 1 1 1 1 1 1\n\n0 9 1 1 1 1 1 1\n")
        (self.work / "plan.txt").write_text("1 0 5 0\n")
        (self.work / "bad-plan.txt").write_text("1 0 5 0\n2 9 5 0\n")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_error_cases(self):
        cases = [
            (["chain.txt", "--bogus"], 2, "unknown or ambiguous option '--bogus'"),
            ([], 2, "no simulation file"),
            (["chain.txt", "--seed", "-3"], 2,
             "--seed expects an integer from 0 to 4294967295, not '-3'"),
            (["chain.txt", "--seed", "12x"], 2, "--seed expects an integer"),
            (["chain.txt", "--set", "retry_limit"], 2, "--set expects NAME=VALUE"),
            (["chain.txt", "--progress", "loud"], 2, "--progress expects auto, always or never"),
            (["chain.txt", "--set", "retries=5"], 2, "--set: no header parameter named 'retries'"),
            (["chain.txt", "--set", "retry_limit=many"], 2,
             "--set retry_limit=many: retry_limit must be an integer"),
            (["chain.txt", "--set", "path_loss_factor=0"], 2,
             "path_loss_factor must be a finite number greater than 0"),
            (["chain.txt", "--end-time", "soon"], 2, "--end-time expects a finite number"),
            (["chain.txt", "--window", "5"], 2,
             "--window expects START:END in seconds (e.g. 5:55), not '5'"),
            (["chain.txt", "--window", "5:"], 2, "--window expects START:END in seconds"),
            (["chain.txt", "--window", "a:b"], 2, "--window expects START:END in seconds"),
            (["chain.txt", "--window", " 1:5"], 2, "--window expects START:END in seconds"),
            (["chain.txt", "--window", "1:5:9"], 2, "--window expects START:END in seconds"),
            (["chain.txt", "--window", "10:5"], 2,
             "--window 10:5: the start must be before the end"),
            (["chain.txt", "--window", "5:5"], 2, "--window 5:5: the start must be before"),
            (["chain.txt", "--window", "-1:5"], 2,
             "--window -1:5: the start and the end must be at least 0"),
            (["chain.txt", "--window", "nan:5"], 2,
             "--window nan:5: the start and the end must be finite"),
            (["chain.txt", "--window", "0:inf"], 2,
             "--window 0:inf: the start and the end must be finite"),
            (["chain.txt", "--log", "chain.txt"], 2, "would overwrite the simulation file"),
            (["chain.txt", "--trace", "chain.txt"], 2,
             "--trace 'chain.txt' would overwrite the simulation file"),
            (["chain.txt", "--trace", "t.csv", "--items", "t.csv"], 2,
             "--items and --trace name the same file 't.csv'"),
            (["chain.txt", "--trace-interval", "1"], 2,
             "--trace-interval needs --trace FILE.csv"),
            (["link_flap.txt", "--mobility", "plan.txt", "-p", "link_flap_pathloss.txt"], 2,
             "--mobility cannot go with --path-loss: with a path loss table the stations do "
             "not move"),
            (["chain.txt", "--mobility", "no-plan.txt"], 1,
             "cannot load the velocity plan 'no-plan.txt': No such file or directory"),
            (["chain.txt", "--mobility", "bad-plan.txt"], 1,
             "cannot load the velocity plan 'bad-plan.txt' at line 2: station 9 is not in the "
             "scenario"),
            (["chain.txt", "--mobility", "plan.txt", "--log", "plan.txt"], 2,
             "--log 'plan.txt' would overwrite --mobility"),
            (["chain.txt", "--trace", "t.csv", "--trace-interval", "0"], 2,
             "--trace-interval expects a number of seconds above 0, not '0'"),
            (["chain.txt", "--trace", "t.csv", "--trace-interval", "-0.5"], 2,
             "--trace-interval expects a number of seconds above 0"),
            (["chain.txt", "--trace", "t.csv", "--trace-interval", "inf"], 2,
             "--trace-interval expects a number of seconds above 0"),
            (["chain.txt", "--trace", "t.csv", "--trace-interval", "soon"], 2,
             "--trace-interval expects a number of seconds above 0"),
            (["chain.txt", "--bins", "1"], 2, "--bins needs --series FILE.csv"),
            (["chain.txt", "--series", "s.csv"], 2,
             "--series needs --bins S, the width of its bins in seconds"),
            (["chain.txt", "--series", "s.csv", "--bins", "0"], 2,
             "--bins expects a number of seconds above 0, not '0'"),
            (["chain.txt", "--series", "s.csv", "--bins", "-1"], 2,
             "--bins expects a number of seconds above 0, not '-1'"),
            (["chain.txt", "--series", "s.csv", "--bins", "nan"], 2,
             "--bins expects a number of seconds above 0, not 'nan'"),
            (["chain.txt", "--series", "s.csv", "--bins", "1s"], 2,
             "--bins expects a number of seconds above 0, not '1s'"),
            (["chain.txt", "--per-flow", "chain.txt"], 2,
             "--per-flow 'chain.txt' would overwrite the simulation file"),
            (["chain.txt", "--per-station", "p.csv", "--series", "p.csv", "--bins", "1"], 2,
             "--per-station and --series name the same file 'p.csv'"),
            (["missing.txt"], 1,
             "cannot load the simulation file 'missing.txt': Failed to open simulation file"),
            (["broken.txt"], 1,
             "cannot load the simulation file 'broken.txt' at line 2: Simulation file is "
             "corrupted"),
            (["chain.txt", "--path-loss", "bad-loss.txt"], 1,
             "cannot load the path loss file 'bad-loss.txt' at line 3: Simulation file is "
             "corrupted"),
            (["link_flap.txt", "--path-loss", "none.txt"], 1,
             "cannot load the path loss file 'none.txt': Failed to open simulation file"),
            (["chain.txt", "--summary", "no/such/dir/s.json"], 1,
             "cannot write 'no/such/dir/s.json': No such file or directory"),
            (["chain.txt", "--events", "/dev/full"], 1,
             "cannot write '/dev/full': No space left on device"),
        ]
        before = sorted(p.name for p in self.work.iterdir())
        for args, status, message in cases:
            with self.subTest(args):
                # The case's own options come last, so that they win over these.
                result = run(["--log", "log.csv", "--items", "items.csv"] + args, cwd=self.work)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertEqual(b"", result.stdout)
                stderr = result.stderr.decode()
                self.assertTrue(stderr.startswith("quillmarsh-run: "), stderr)
                self.assertIn(message, stderr)
                if status == 2:
                    self.assertIn("Try 'quillmarsh-run --help'", stderr)
                self.assertEqual(before, sorted(p.name for p in self.work.iterdir()))
        self.assertTrue(Path("/dev/full").is_char_device())

    def test_help_and_version(self):
        result = run(["--help"])
        self.assertEqual(0, result.returncode)
        self.assertIn(b"--summary FILE.json", result.stdout)
        self.assertEqual(b"", result.stderr)
        result = run(["--version"])
        self.assertEqual(0, result.returncode)
        self.assertEqual(f"quillmarsh-run (Quillmarsh) {VERSION}\n".encode(), result.stdout)


class Interrupt(unittest.TestCase):
    def test_sigint_leaves_complete_valid_files(self):
        self.stop_with(signal.SIGINT)

    def test_sigterm_stops_alike(self):
        self.stop_with(signal.SIGTERM)

    def stop_with(self, number):
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            shutil.copy(SOURCE / "tests/e2e/long/mobile_long.txt", work)
            outputs = ["--log", "log.csv", "--summary", "summary.json", "--items",
                       "items.csv", "--events", "events.csv"]
            process = subprocess.Popen(
                [str(RUN), "mobile_long.txt", "--end-time", "1e9", "--progress", "never"] +
                outputs, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL)
            # Wait until the run is under way (its log has grown), then stop it.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                grown = [p for p in work.iterdir()
                         if p.name.startswith("log.csv.tmp.") and p.stat().st_size > 100000]
                if grown or process.poll() is not None:
                    break
                time.sleep(0.05)
            self.assertIsNone(process.poll(), "the run ended before it could be stopped")
            process.send_signal(number)
            stdout, stderr = process.communicate(timeout=60)
            self.assertEqual(128 + number, process.returncode, stderr)
            self.assertRegex(stderr.decode(),
                             r"^quillmarsh-run: interrupted at simulated time \S+ s; the partial "
                             r"outputs are 'log.interrupted.csv', 'events.interrupted.csv', "
                             r"'items.interrupted.csv', 'summary.interrupted.json'\n$")
            self.assertRegex(stdout.decode(), r"^Run interrupted at simulated time ")

            self.assertEqual(["events.interrupted.csv", "items.interrupted.csv",
                              "log.interrupted.csv", "mobile_long.txt",
                              "summary.interrupted.json"],
                             sorted(p.name for p in work.iterdir()))
            summary = json.loads((work / "summary.interrupted.json").read_text())
            self.assertEqual("interrupted", summary["status"])
            self.assertGreater(summary["simulated_time"], 0.0)
            self.assertLess(summary["simulated_time"], summary["end_time"])
            log = (work / "log.interrupted.csv").read_bytes()
            self.assertTrue(log.endswith(b"\n"))
            self.assertEqual(summary["log_events"] + 1, log.count(b"\n"))
            events = pd.read_csv(work / "events.interrupted.csv")
            self.assertEqual(summary["log_events"], len(events))
            self.assertLessEqual(events["time"].max(), summary["simulated_time"])
            items = pd.read_csv(work / "items.interrupted.csv", float_precision="round_trip")
            self.assertEqual(summary["scheduling"]["scheduled"]["count"], len(items))
            self.assertEqual(summary["scheduling"]["delivered"]["count"],
                             int(items["delivered"].sum()))
            # The window is the run's, 0 to 1e9 s; the stop cut it short.
            stop = summary["simulated_time"]
            self.assertTrue(summary["stopped_before_window_end"])
            self.assertEqual({"start": 0, "end": 1e9, "covered_end": stop}, summary["window"])
            figures = window_figures(items, 0, 1e9, stop)
            self.assertEqual(figures, summary_window_figures(summary))
            self.assertIsNotNone(figures["of_due"])
            # Items are listed up to 1e9 s, far beyond the stop: of_due leaves them out.
            self.assertLess(summary["delivery_ratio"]["of_scheduled"], figures["of_due"])


LONG_RUN = ["mobile_long.txt", "--end-time", "1e9", "--progress", "never", "--log", "log.csv",
            "--summary", "s.json", "--events", "e.csv"]


def wait_until(condition, process):
    """Polls condition() until it holds; fails when the process ended first (a guard against a
    test that would hang, not a speed goal)."""
    deadline = time.monotonic() + 60
    while not condition():
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("the run ended or never reached the state to signal it in")
        time.sleep(0.02)


def log_has_grown(work, process):
    return any(p.name.startswith("log.csv.tmp.") and p.stat().st_size > 100000
               for p in work.iterdir())


def log_is_open(work, process):
    return any(p.name.startswith("log.csv.tmp.") for p in work.iterdir())


class Reader:
    """The read end of a FIFO, opened without waiting and never read: a writer fills it and
    then waits."""

    def __init__(self, path):
        self.descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

    def full(self, work, process):
        waiting = bytearray(4)
        fcntl.ioctl(self.descriptor, 0x541B, waiting)  # FIONREAD: the bytes in the pipe
        return int.from_bytes(waiting, sys.byteorder) >= 65536

    def close(self):
        os.close(self.descriptor)


class HostileInput(unittest.TestCase):
    """quillmarsh-run under input and signals nobody wrote for it. Each case: how the folder is
    set up, the arguments, the signals sent once the run is in the state named, the exit status,
    a pattern for standard error, and the files the folder holds afterwards (None: not
    checked). A program that waits where it should not ends by the timeout and fails."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillmarsh-run-hostile."))
        copy_inputs(SOURCE / "examples", self.work)
        shutil.copy(SOURCE / "tests/e2e/long/mobile_long.txt", self.work)
        self.reader = None

    def tearDown(self):
        if self.reader is not None:
            self.reader.close()
        shutil.rmtree(self.work)

    def complete_run(self):
        """A complete run of LONG_RUN first; its files must come through untouched."""
        done = run(LONG_RUN + ["-q"], cwd=self.work)
        self.assertEqual(0, done.returncode, done.stderr)
        return {name: (self.work / name).read_bytes() for name in ("log.csv", "s.json", "e.csv")}

    def fifo(self, name):
        os.mkfifo(self.work / name)

    def fifo_with_reader(self, name):
        self.fifo(name)
        self.reader = Reader(self.work / name)

    def test_hostile_cases(self):
        examples = {p.name for p in self.work.iterdir()}
        cases = [
            ("an interrupted run over complete files", self.complete_run, LONG_RUN,
             log_has_grown, [signal.SIGINT], 130,
             r"^quillmarsh-run: interrupted at simulated time \S+ s; the partial outputs are "
             r"'log.interrupted.csv', 'e.interrupted.csv', 's.interrupted.json'\n$",
             examples | {"log.csv", "s.json", "e.csv", "log.interrupted.csv",
                         "s.interrupted.json", "e.interrupted.csv"}),
            ("a FIFO simulation file with no writer", lambda: self.fifo("in.txt"),
             ["in.txt", "--summary", "s.json"], None, [], 1,
             r"^quillmarsh-run: cannot load the simulation file 'in.txt': it is a FIFO, not a "
             r"regular file\n$", examples | {"in.txt"}),
            ("a FIFO path loss file with no writer", lambda: self.fifo("loss.txt"),
             ["link_flap.txt", "--path-loss", "loss.txt", "--log", "log.csv"], None, [], 1,
             r"^quillmarsh-run: cannot load the path loss file 'loss.txt': it is a FIFO, not "
             r"a regular file\n$", examples | {"loss.txt"}),
            ("SIGTERM while the open of a FIFO output waits for a reader",
             lambda: self.fifo("out.csv"), ["chain.txt", "--log", "log.csv", "--events",
                                             "out.csv", "--summary", "s.json"],
             log_is_open, [signal.SIGTERM], 143,
             r"^quillmarsh-run: interrupted; no output file is kept\n$", examples | {"out.csv"}),
            ("SIGINT, then SIGTERM, while a write to a FIFO output waits",
             lambda: self.fifo_with_reader("out.csv"),
             LONG_RUN[:-1] + ["out.csv"], lambda work, process: self.reader.full(work, process),
             # Which of the two the handler takes first is the kernel's choice; the second one
             # ends the program, with the status of its own number.
             [signal.SIGINT, signal.SIGTERM], (130, 143),
             r"^quillmarsh-run: interrupted again; the outputs not yet in place are removed\n$",
             examples | {"out.csv"}),
            ("an output in /proc", None, ["chain.txt", "--summary", "/proc/version"], None, [],
             1, r"^quillmarsh-run: cannot write '/proc/version': '/proc' is part of the "
             r"kernel's proc file system, where no result file can be written\n$", examples),
            ("an output in /sys", None, ["chain.txt", "--log", "/sys/kernel/run.csv"], None,
             [], 1, r"^quillmarsh-run: cannot write '/sys/kernel/run.csv': '/sys/kernel' is "
             r"part of the kernel's sysfs file system", examples),
            ("an output whose interrupted name is the simulation file",
             lambda: shutil.copy(self.work / "chain.txt", self.work / "run.interrupted.txt"),
             ["run.interrupted.txt", "--log", "run.txt"], None, [], 2,
             r"^quillmarsh-run: --log 'run.txt' would overwrite the simulation file\n",
             examples | {"run.interrupted.txt"}),
            ("a value that a later --set replaces", None,
             ["chain.txt", "--set", "retry_limit=many", "--set", "retry_limit=3", "--log",
              "log.csv"], None, [], 2,
             r"^quillmarsh-run: --set retry_limit=many: retry_limit must be an integer", examples),
            ("--check with the options of a run", None,
             ["--check", "chain.txt", "--seed", "7", "--set", "retry_limit=3", "--end-time",
              "5", "--log", "log.csv", "--summary", "missing/s.json", "--events", "e.csv",
              "--progress", "always", "-q"], None, [], 0, r"^$", examples),
            ("--check without a simulation file", None,
             ["--check", "--set", "data_rate=128", "--path-loss", "none.txt"], None, [], 0,
             r"^$", examples),
            ("--check refusing a value that a later --set replaces", None,
             ["--check", "--set", "retry_limit=x", "--set", "retry_limit=3"], None, [], 2,
             r"^quillmarsh-run: --set retry_limit=x: retry_limit must be an integer.*\n"
             r"Try 'quillmarsh-run --help' for more information.\n$", examples),
            ("--check refusing end_time=1e400", None,
             ["--check", "--set", "end_time=1e400"], None, [], 2,
             r"^quillmarsh-run: --set end_time=1e400: end_time must be a finite number", examples),
            ("--check refusing an --end-time that a later one replaces", None,
             ["--check", "--end-time", "soon", "--end-time", "3"], None, [], 2,
             r"^quillmarsh-run: --end-time expects a finite number of seconds, not 'soon'",
             examples),
            ("--check refusing an output that is an input", None,
             ["--check", "chain.txt", "--items", "chain.txt"], None, [], 2,
             r"would overwrite the simulation file", examples),
        ]
        for name, setup, args, ready, signals, status, stderr, left in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                before = setup() if setup is not None else None
                process = subprocess.Popen([str(RUN)] + args, cwd=self.work,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                try:
                    if signals:
                        wait_until(lambda: ready(self.work, process), process)
                        for number in signals:
                            process.send_signal(number)
                    stdout, error = process.communicate(timeout=60)
                finally:
                    process.kill()
                    process.wait()
                self.assertIn(process.returncode,
                              status if isinstance(status, tuple) else (status,), error)
                self.assertRegex(error.decode(), stderr)
                if not isinstance(before, dict):  # a stopped run prints its summary
                    self.assertEqual(b"", stdout)
                if left is not None:
                    self.assertEqual(sorted(left), sorted(p.name for p in self.work.iterdir()))
                if isinstance(before, dict):  # the complete files, byte for byte
                    for file, data in before.items():
                        self.assertEqual(data, (self.work / file).read_bytes(), file)
                    self.assertEqual("interrupted", json.loads(
                        (self.work / "s.interrupted.json").read_text())["status"])


class FileNames(unittest.TestCase):
    def test_any_file_name_survives_the_summary(self):
        name = b'we"ird \\ \xff\xc3\xa9\n.txt'
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            path = os.path.join(os.fsencode(work), name)
            shutil.copy(SOURCE / "examples/two_stations.txt", os.fsdecode(path))
            result = subprocess.run([str(RUN), path, "--summary", "s.json", "-q"], cwd=work,
                                    capture_output=True)
            self.assertEqual(0, result.returncode, result.stderr)
            raw = (work / "s.json").read_bytes()
            raw.decode("utf-8")  # the file itself is valid UTF-8
            summary = json.loads(raw)
            given = summary["inputs"]["simulation_file"]["path"]
            self.assertEqual(path, os.fsencode(given))
            digest = subprocess.run(["sha256sum", path], capture_output=True, check=True)
            # sha256sum marks a line about an odd file name with a leading backslash.
            self.assertEqual(digest.stdout.split()[0].decode().lstrip("\\"),
                             summary["inputs"]["simulation_file"]["sha256"])


def main():
    global RUN, QUILLMARSH, SOURCE, EXPECTED, VERSION
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", required=True, type=Path)
    parser.add_argument("--quillmarsh", required=True, type=Path)
    parser.add_argument("--source-dir", required=True, type=Path)
    parser.add_argument("--version", required=True, help="the project's version")
    known, rest = parser.parse_known_args()
    VERSION = known.version
    RUN, QUILLMARSH = known.run.resolve(), known.quillmarsh.resolve()
    SOURCE = known.source_dir.resolve()
    EXPECTED = SOURCE / "apps/run/tests/expected"
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
