#!/usr/bin/env python3
"""Tests of quillmarsh-view: pages of real runs of quillmarsh-gen and quillmarsh-run are opened
in headless chromium (tests/browser/drive.mjs) and what the page shows, read through its
window.quillmarshView, is compared with counts made here, independently, from the run's files.
Every page must load without a network request and without a console error.

  view_test.py --view PROGRAM --gen quillmarsh-gen --run quillmarsh-run --version V
               --work FOLDER [unittest options]

The browser groups need node, the npm packages of tests/browser (setup.sh) and
/usr/bin/chromium; they fail when one is missing, unless QUILLMARSH_VIEW_TESTS=skip.
"""

import argparse
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER = os.path.join(HERE, "browser")
OPTIONS = argparse.Namespace(view=None, gen=None, run=None, version=None, work=None,
                             cmake=None, build_dir=None)
PROGRAM = "quillmarsh-view"
# A small moving scenario with multi-hop paths, collisions and stations that leave.
GEN_OPTIONS = ["-n", "16", "--width", "300", "--height", "200", "--motion", "moving",
               "--min-speed", "2", "--max-speed", "8", "--leave-share", "0.2", "--flows", "8",
               "--packets", "3", "--start", "1", "--start-spread", "4", "--interval", "1",
               "--end-time", "12", "--seed", "3"]
TRACE_INTERVAL = "0.5"


def view(*args, cwd=None):
    return subprocess.run([OPTIONS.view, *args], capture_output=True, text=True, check=False,
                          timeout=120, cwd=cwd)


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


class Run:
    """One run of the scenario with every file, and its page, made once per process."""

    folder = None

    @classmethod
    def get(cls):
        if cls.folder is None:
            folder = os.path.join(OPTIONS.work, f"run-{os.getpid()}")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            sim = os.path.join(folder, "sim.txt")
            subprocess.run([OPTIONS.gen, "-o", sim, *GEN_OPTIONS], check=True)
            subprocess.run([OPTIONS.run, sim, "--quiet", "--summary", "summary.json",
                            "--items", "items.csv", "--events", "events.csv", "--trace",
                            "trace.csv", "--trace-interval", TRACE_INTERVAL], check=True,
                           cwd=folder)
            result = view("trace.csv", "--events", "events.csv", "--items", "items.csv",
                          "--summary", "summary.json", "-o", "run.html", cwd=folder)
            if result.returncode != 0:
                raise AssertionError(f"{PROGRAM} failed: {result.stderr}")
            cls.folder = folder
        return cls.folder

    @classmethod
    def path(cls, name):
        return os.path.join(cls.get(), name)


def events_of(folder):
    """The events file's rows with numbers, each with its span on the air: a delivery ends
    its span, every other status starts it; the span is the size over the data rate."""
    summary = json.load(open(os.path.join(folder, "summary.json"), encoding="utf-8"))
    rate = summary["parameters"]["data_rate"] * 1024.0
    rows = []
    for row in read_rows(os.path.join(folder, "events.csv")):
        time = float(row["time"])
        on_air = int(row["size"]) / rate
        start, end = (time - on_air, time) if row["status"] == "delivered" else (time,
                                                                                  time + on_air)
        rows.append({**row, "time": time, "start": start, "end": end,
                     "source": int(row["source"]),
                     "station": int(row["station"]) if row["station"] else None,
                     "from": int(row["from"]), "message_id": int(row["message_id"])})
    return rows


def browser_missing():
    """Why the browser tests cannot run here, or None."""
    if not shutil.which("node"):
        return "node is missing"
    if not os.path.isdir(os.path.join(BROWSER, "node_modules", "playwright-core")):
        return f"playwright-core is not installed in {BROWSER} (run setup.sh there)"
    if not os.access(os.environ.get("QUILLMARSH_CHROMIUM", "/usr/bin/chromium"), os.X_OK):
        return "/usr/bin/chromium is missing"
    return None


class BrowserCase(unittest.TestCase):
    """A test that drives a page in chromium."""

    def setUp(self):
        if os.environ.get("QUILLMARSH_VIEW_TESTS") == "skip":
            self.skipTest("QUILLMARSH_VIEW_TESTS=skip")
        missing = browser_missing()
        if missing:
            self.fail(f"the browser tests cannot run: {missing}; run dev/install-deps.sh as "
                      f"root, or set QUILLMARSH_VIEW_TESTS=skip to skip them")

    def drive(self, steps, page=None, clean=True):
        """The results of the steps on the page (the run's by default); with clean, fails on
        any network request and any console error."""
        page = page or Run.path("run.html")
        with tempfile.NamedTemporaryFile("w", suffix=".json", dir=OPTIONS.work,
                                         delete=False) as f:
            json.dump(steps, f)
        try:
            result = subprocess.run(["node", os.path.join(BROWSER, "drive.mjs"), page, f.name],
                                    capture_output=True, text=True, timeout=240, check=False)
        finally:
            os.unlink(f.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        if clean:
            self.assertEqual(report["requests"], [], "the page made network requests")
            self.assertEqual(report["console_errors"], [], "the page wrote console errors")
        return report

    def values(self, steps, **options):
        return self.drive(steps, **options)["results"]


def ev(expression):
    return {"eval": expression}


class CommandLine(unittest.TestCase):
    """The program's options and its refusals of bad input."""

    def test_help_and_version(self):
        result = view("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: quillmarsh-view TRACE.csv", result.stdout)
        for option in ("--events", "--items", "--summary", "--scenario", "--output"):
            self.assertIn(option, result.stdout)
        result = view("--version")
        self.assertEqual((result.returncode, result.stdout), (0, f"{PROGRAM} {OPTIONS.version}\n"))

    def test_usage_errors(self):
        trace = Run.path("trace.csv")
        for args, text in ((["-o", "x.html"], "TRACE.csv"),
                           ([trace], "-o/--output"),
                           ([trace, "-o", "x.html", "--bogus"], "--bogus"),
                           ([trace, "-o", "x.html", "--summary", "a", "--scenario", "b"],
                            "not both")):
            with self.subTest(args=args):
                result = view(*args, cwd=OPTIONS.work)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"{PROGRAM}: error:", result.stderr)
                self.assertIn(text, result.stderr)

    def test_bad_input_is_one_line_naming_the_file(self):
        folder = Run.get()
        bad = tempfile.mkdtemp(dir=OPTIONS.work)
        trace = open(os.path.join(folder, "trace.csv"), encoding="utf-8").read()
        events = open(os.path.join(folder, "events.csv"), encoding="utf-8").read()
        summary = open(os.path.join(folder, "summary.json"), encoding="utf-8").read()
        lines = events.splitlines(keepends=True)
        stranger = lines[1].split(",")
        stranger[4] = "977"  # a sender that the trace does not know
        files = {
            "cut-trace.csv": trace[:len(trace) // 2].rsplit(",", 1)[0],
            "cut-trace-at-a-line.csv": trace[:trace.index("\n", len(trace) // 2) + 1],
            "cut-events.csv": events[:len(events) // 2].rsplit(",", 2)[0],
            "cut-summary.json": summary[:len(summary) // 2],
            "foreign.csv": "name,value\na,1\n",
            "foreign.bin": "\x89PNG\r\n\x1a\n\x00\x00",
            "empty.csv": "",
            "other-run-events.csv": lines[0] + ",".join(stranger),
        }
        for name, text in files.items():
            with open(os.path.join(bad, name), "w", encoding="utf-8") as f:
                f.write(text)
        t, e, i, s = (os.path.join(folder, n) for n in ("trace.csv", "events.csv", "items.csv",
                                                        "summary.json"))
        b = lambda name: os.path.join(bad, name)  # noqa: E731
        cases = [
            ("missing trace", [b("none.csv")], b("none.csv")),
            ("truncated trace", [b("cut-trace.csv")], b("cut-trace.csv")),
            ("trace cut at a line's end", [b("cut-trace-at-a-line.csv")],
             b("cut-trace-at-a-line.csv")),
            ("foreign trace", [b("foreign.csv")], b("foreign.csv")),
            ("binary trace", [b("foreign.bin")], b("foreign.bin")),
            ("empty trace", [b("empty.csv")], b("empty.csv")),
            ("events as trace", [e], e),
            ("a folder as trace", [bad], bad),
            ("missing events", [t, "--events", b("none.csv")], b("none.csv")),
            ("truncated events", [t, "--events", b("cut-events.csv")], b("cut-events.csv")),
            ("trace as events", [t, "--events", t], t),
            ("events of another run", [t, "--events", b("other-run-events.csv")],
             b("other-run-events.csv")),
            ("foreign items", [t, "--events", e, "--items", b("foreign.csv")], b("foreign.csv")),
            ("events as items", [t, "--items", e], e),
            ("truncated summary", [t, "--summary", b("cut-summary.json")], b("cut-summary.json")),
            ("trace as summary", [t, "--summary", t], t),
            ("foreign scenario", [t, "--scenario", b("foreign.csv")], b("foreign.csv")),
        ]
        out = os.path.join(bad, "page.html")
        with open(out, "w", encoding="utf-8") as f:
            f.write("an earlier page\n")
        for what, args, named in cases:
            with self.subTest(what):
                result = view(*args, "-o", out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith(f"{PROGRAM}: "), lines[0])
                self.assertIn(named, lines[0])
                self.assertEqual(open(out, encoding="utf-8").read(), "an earlier page\n")
                self.assertEqual(sorted(os.listdir(bad)), sorted([*files, "page.html"]))
        result = view(t, "-o", os.path.join(bad, "no-folder", "page.html"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("no-folder", result.stderr)

    def test_page_is_self_contained_and_the_same_for_the_same_inputs(self):
        folder = Run.get()
        again = os.path.join(folder, "again.html")
        result = view("trace.csv", "--events", "events.csv", "--items", "items.csv",
                      "--summary", "summary.json", "-o", again, cwd=folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        page = open(again, "rb").read()
        self.assertEqual(page, open(os.path.join(folder, "run.html"), "rb").read())
        for text in (b"http://", b"https://", b"<link", b" src=", b"@import"):
            self.assertNotIn(text, page)
        # A file's name is text in the page, never markup.
        odd = os.path.join(folder, "<title><b>x.csv")
        shutil.copy(os.path.join(folder, "trace.csv"), odd)
        result = view(odd, "-o", again)
        self.assertEqual(result.returncode, 0, result.stderr)
        page = open(again, encoding="utf-8").read()
        self.assertIn("<title>&lt;title&gt;&lt;b&gt;x.csv - quillmarsh-view</title>", page)

    def test_scenario_gives_the_area_of_the_summary(self):
        folder = Run.get()
        pages = []
        for option, name in (("--summary", "summary.json"), ("--scenario", "sim.txt")):
            out = os.path.join(folder, f"by{option}.html")
            result = view("trace.csv", "--events", "events.csv", "-o", out, option, name,
                          cwd=folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            text = open(out, encoding="utf-8").read()
            start = text.index('id="qm-meta">') + len('id="qm-meta">')
            meta = json.loads(text[start:text.index("</script>", start)])
            pages.append({k: meta[k] for k in ("area", "data_rate_bytes_per_s",
                                               "max_path_loss", "path_loss_factor")})
        self.assertEqual(pages[0], pages[1])
        self.assertEqual(pages[0]["area"], {"width": 300, "height": 200})


class Guide(unittest.TestCase):
    """The screenshots' script runs the guide's own commands."""

    def test_the_screenshot_commands_stand_in_the_guide(self):
        root = os.path.join(HERE, "..", "..", "..")
        script = open(os.path.join(root, "docs", "make-view-screenshots.sh"),
                      encoding="utf-8").read()
        guide = open(os.path.join(root, "docs", "user-guide.md"), encoding="utf-8").read()
        block = script.split("# --- the guide's commands\n")[1].split("# --- end")[0]
        chapter = guide.split("\n## Watching a run\n")[1].split("\n## ")[0]
        self.assertEqual(block.count("quillmarsh-"), 3)
        self.assertIn("\n".join("    " + line for line in block.splitlines()), chapter)


class Install(unittest.TestCase):
    """cmake --install puts the program and the files of its page where it finds them."""

    def test_the_installed_program_writes_the_same_page(self):
        if not (OPTIONS.cmake and OPTIONS.build_dir):
            self.skipTest("needs --cmake and --build-dir")
        folder = Run.get()
        with tempfile.TemporaryDirectory(dir=OPTIONS.work) as prefix:
            subprocess.run([OPTIONS.cmake, "--install", OPTIONS.build_dir, "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            program = os.path.join(prefix, "bin", PROGRAM)
            out = os.path.join(prefix, "run.html")
            result = subprocess.run([program, "trace.csv", "--events", "events.csv", "--items",
                                     "items.csv", "--summary", "summary.json", "-o", out],
                                    capture_output=True, text=True, cwd=folder, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, "rb") as installed, open(Run.path("run.html"), "rb") as built:
                self.assertEqual(installed.read(), built.read())


class Positions(BrowserCase):
    """The stations the page draws, where and whether inside, at chosen times."""

    def test_stations_at_sample_times_are_the_trace_rows(self):
        folder = Run.get()
        trace = read_rows(os.path.join(folder, "trace.csv"))
        times = sorted({float(r["time"]) for r in trace if r["reason"] == "sample"})
        chosen = [times[0], times[3], times[len(times) // 2], times[-1]]
        leaves = [r for r in trace if r["reason"] == "leave"]
        self.assertTrue(leaves, "the scenario should have a station that leaves")
        steps = [ev("window.quillmarshView.stationIds()")]
        for t in chosen:
            steps.append(ev(f"(window.quillmarshView.seek({t!r}), "
                            f"window.quillmarshView.positions())"))
        results = self.values(steps)
        ids = sorted({int(r["station"]) for r in trace})
        self.assertEqual(results[0], ids)
        for t, shown in zip(chosen, results[1:]):
            rows = {int(r["station"]): r for r in trace
                    if float(r["time"]) == t and r["reason"] == "sample"}
            self.assertEqual(len(shown), len(ids))
            for p in shown:
                row = rows[p["id"]]
                with self.subTest(time=t, station=p["id"]):
                    self.assertEqual(p["x"], float(row["x"]))
                    self.assertEqual(p["y"], float(row["y"]))
                    self.assertEqual(p["inside"], row["inside"] == "1")

    def test_a_run_without_events_and_a_trace_alone_make_pages(self):
        folder = Run.get()
        subprocess.run([OPTIONS.run, "sim.txt", "--quiet", "--end-time", "0.5", "--events",
                        "quiet.events.csv", "--trace", "quiet.trace.csv"], check=True,
                       cwd=folder)
        self.assertEqual(len(read_rows(os.path.join(folder, "quiet.events.csv"))), 0)
        for name, args in (("quiet.html", ["--events", "quiet.events.csv"]),
                           ("alone.html", [])):
            with self.subTest(page=name):
                result = view("quiet.trace.csv", *args, "-o", name, cwd=folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                ids, active, _, time = self.values([
                    ev("window.quillmarshView.stationIds().length"),
                    ev("(window.quillmarshView.seek(0.25), window.quillmarshView.activeRows())"),
                    {"click": "#next"}, ev("window.quillmarshView.time")],
                    page=os.path.join(folder, name))
                self.assertEqual(ids, 16)
                self.assertEqual(active, [])
                self.assertEqual(time, 0.25)  # no event to go to

    def test_a_station_is_outside_from_its_leave_on(self):
        folder = Run.get()
        leave = next(r for r in read_rows(os.path.join(folder, "trace.csv"))
                     if r["reason"] == "leave")
        station, t = int(leave["station"]), float(leave["time"])
        before, at, after = self.values([
            ev(f"(window.quillmarshView.seek({t - 0.01!r}), window.quillmarshView.positions()"
               f".find(p => p.id === {station}))"),
            ev(f"(window.quillmarshView.seek({t!r}), window.quillmarshView.positions()"
               f".find(p => p.id === {station}))"),
            ev(f"(window.quillmarshView.seek({t + 1!r}), window.quillmarshView.positions()"
               f".find(p => p.id === {station}))"),
        ])
        self.assertTrue(before["inside"])
        self.assertFalse(at["inside"])
        self.assertFalse(after["inside"])
        self.assertEqual((at["x"], at["y"]), (float(leave["x"]), float(leave["y"])))
        self.assertEqual((after["x"], after["y"]), (at["x"], at["y"]))


class OnAir(BrowserCase):
    """The transmissions the page shows at a time, counted from the events file."""

    def test_scrubbed_times_show_exactly_the_events_on_the_air(self):
        events = events_of(Run.get())
        times = [0.0, events[0]["time"], events[len(events) // 3]["start"],
                 (events[len(events) // 2]["start"] + events[len(events) // 2]["end"]) / 2,
                 events[-1]["time"], events[-1]["end"] + 1.0]
        for e in events[::37]:
            times.append(e["time"])
        steps = []
        for t in times:
            steps.append(ev(f"(window.quillmarshView.seek({t!r}), "
                            f"[window.quillmarshView.activeRows(), "
                            f"window.quillmarshView.drawnRows(), "
                            f"document.getElementById('counts').textContent])"))
        results = self.values(steps)
        busy = 0
        for t, (active, drawn, counts) in zip(times, results):
            expected = [k for k, e in enumerate(events) if e["start"] <= t <= e["end"]]
            so_far = sum(1 for e in events if e["time"] <= t)
            with self.subTest(time=t):
                self.assertEqual(active, expected)
                self.assertEqual(drawn, expected)
                self.assertIn(f"events {so_far} of {len(events)}", counts)
                self.assertIn(f"on the air {len(expected)}", counts)
            busy += bool(expected)
        self.assertGreater(busy, 3, "the chosen times should catch transmissions")

    def test_stepping_goes_from_event_to_event(self):
        events = events_of(Run.get())
        times = sorted({e["time"] for e in events})
        results = self.values([
            ev("(window.quillmarshView.seek(0), window.quillmarshView.time)"),
            {"click": "#next"}, ev("window.quillmarshView.time"),
            {"click": "#next"}, ev("window.quillmarshView.time"),
            {"click": "#prev"}, ev("window.quillmarshView.time"),
        ])
        self.assertEqual(results[2], times[0])
        self.assertEqual(results[4], times[1])
        self.assertEqual(results[6], times[0])

    def test_play_moves_the_time_and_pause_stops_it(self):
        results = self.values([
            ev("(window.quillmarshView.seek(1), window.quillmarshView.setSpeed(1000), 0)"),
            {"click": "#play"},
            ev("new Promise(r => setTimeout(() => r([window.quillmarshView.playing, "
               "window.quillmarshView.time]), 300))"),
            {"click": "#play"},
            ev("[window.quillmarshView.playing, window.quillmarshView.time]"),
            ev("new Promise(r => setTimeout(() => r(window.quillmarshView.time), 200))"),
        ])
        playing, time = results[2]
        self.assertTrue(playing or time == 12)
        self.assertGreater(time, 1)
        self.assertFalse(results[4][0])
        self.assertEqual(results[5], results[4][1])

    def test_the_station_panel_follows_the_play(self):
        # A moving station's line in the panel says where it is at the time play stopped.
        results = self.values([
            ev("(window.quillmarshView.seek(1), window.quillmarshView.selectStation(3), "
               "window.quillmarshView.setSpeed(10), 0)"),
            {"click": "#play"},
            ev("new Promise(r => setTimeout(() => r(document.getElementById('station-info')"
               ".textContent), 300))"),
            {"click": "#play"},
            ev("[window.quillmarshView.positions().find(p => p.id === 3), "
               "document.getElementById('station-info').textContent]"),
        ])
        during = results[2]
        where, after = results[4]
        self.assertNotIn("(", during.split(" at ")[0])
        self.assertTrue(after.startswith(f"Station 3 at ({where['x']:.2f}, {where['y']:.2f})"),
                        (after, where))
        self.assertNotEqual(during, self.values([
            ev("(window.quillmarshView.seek(1), window.quillmarshView.selectStation(3), "
               "document.getElementById('station-info').textContent)")])[0])

    def test_playing_again_keeps_one_frame_a_frame(self):
        # Pause and play within one frame, then count the page's frames over 30 of the
        # browser's: one clock draws at most one frame for each.
        drawn = self.values([ev(
            "(() => { const v = window.quillmarshView; v.seek(1); v.setSpeed(0.001); "
            "v.setPlaying(true); v.setPlaying(false); v.setPlaying(true); "
            "return new Promise(r => { let n = 0; const f0 = v.frames; "
            "const count = () => (++n < 30 ? requestAnimationFrame(count) "
            ": (v.setPlaying(false), r(v.frames - f0))); requestAnimationFrame(count); }); "
            "})()")])[0]
        self.assertGreater(drawn, 20)
        self.assertLessEqual(drawn, 31)

    def test_retransmissions_are_data_packets_sent_again(self):
        events = events_of(Run.get())
        first = {}
        for e in events:
            if e["message_type"] == "data":
                key = tuple(e[c] for c in ("message_id", "from", "to", "source", "destination",
                                           "hops_count"))
                first[key] = min(first.get(key, math.inf), e["start"])
        expected = [e["message_type"] == "data" and e["start"] > first[
            tuple(e[c] for c in ("message_id", "from", "to", "source", "destination",
                                 "hops_count"))] for e in events]
        shown = self.values([ev("Array.from({length: window.quillmarshView.meta.events}, "
                                "(_, k) => window.quillmarshView.event(k).retransmission)")])[0]
        self.assertEqual(shown, expected)
        self.assertTrue(any(expected), "the scenario should resend a Data packet")


class Panels(BrowserCase):
    """A clicked station's events and neighbours; a message's path."""

    def test_clicking_a_station_lists_its_events_and_neighbours(self):
        folder = Run.get()
        events = events_of(folder)
        trace = read_rows(os.path.join(folder, "trace.csv"))
        summary = json.load(open(os.path.join(folder, "summary.json"), encoding="utf-8"))
        t = 2.0
        rows = {int(r["station"]): r for r in trace
                if float(r["time"]) == t and r["reason"] == "sample"}
        busiest = max(rows, key=lambda s: sum(1 for e in events
                                              if s in (e["source"], e["station"])))
        x, y = self.values([ev(f"(window.quillmarshView.seek({t}), "
                               f"window.quillmarshView.screenOf({busiest}))")])[0].values()
        results = self.values([
            ev(f"window.quillmarshView.seek({t})"),
            {"click": [x, y]},
            ev("window.quillmarshView.selectedStation"),
            ev(f"window.quillmarshView.stationEventRows({busiest})"),
            ev("document.getElementById('station-event-count').textContent"),
            ev("document.querySelectorAll('#station-panel tr.event-row').length"),
            ev("document.getElementById('station-info').textContent"),
        ])
        mine = [k for k, e in enumerate(events) if busiest in (e["source"], e["station"])]
        self.assertEqual(results[2], busiest)
        self.assertEqual(results[3], mine)
        self.assertTrue(results[4].startswith(f"{len(mine)} events"))
        self.assertEqual(results[5], min(len(mine), 300))
        p = summary["parameters"]
        me = rows[busiest]
        expected = sorted(
            s for s, r in rows.items()
            if s != busiest and r["inside"] == "1" and me["inside"] == "1"
            and p["path_loss_factor"] * ((float(r["x"]) - float(me["x"])) ** 2
                                         + (float(r["y"]) - float(me["y"])) ** 2)
            <= p["max_path_loss"])
        shown = results[6].split("Neighbours now: ")[1]
        self.assertEqual(shown, ", ".join(map(str, expected)) if expected else "none")

    def test_a_message_id_highlights_the_items_path(self):
        folder = Run.get()
        items = [r for r in read_rows(os.path.join(folder, "items.csv")) if r["delivered"] == "1"]
        events = events_of(folder)
        self.assertTrue(any(int(r["path_length"]) > 2 for r in items))
        first = items[0]
        steps = [{"fill": ["#message-id", first["message_id"]]},
                 {"click": "#message-form button"},
                 ev("[window.quillmarshView.message(), "
                    "document.getElementById('message-info').textContent, "
                    "document.querySelectorAll('#message-panel tr.event-row').length]")]
        for item in items:
            steps.append(ev(f"window.quillmarshView.selectMessage({item['message_id']})"))
        results = self.values(steps)
        message, text, rows = results[2]
        self.assertEqual(message["message_id"], int(first["message_id"]))
        self.assertIn(f"{first['path_length']} hops", text)
        self.assertEqual(rows, int(first["path_length"]))
        for item, path in zip(items, results[3:]):
            with self.subTest(message=item["message_id"]):
                hops = path["hops"]
                self.assertEqual(len(hops), int(item["path_length"]))
                self.assertEqual(hops[0]["sender"], int(item["source"]))
                self.assertEqual(hops[-1]["receiver"], int(item["destination"]))
                self.assertEqual(hops[-1]["time"], float(item["delivery_time"]))
                self.assertEqual(path["delay_s"], float(item["delay_s"]))
                for a, b in zip(hops, hops[1:]):
                    self.assertEqual(a["receiver"], b["sender"])
                    self.assertLess(a["time"], b["time"])
                for hop in hops:
                    e = events[hop["row"]]
                    self.assertEqual((e["message_type"], e["status"], e["message_id"]),
                                     ("data", "delivered", int(item["message_id"])))


class Canvas(BrowserCase):
    """What the mouse does on the canvas, and the heat map."""

    def test_hover_names_a_station_and_a_click_on_a_data_line_picks_its_message(self):
        events = events_of(Run.get())
        k, e = next((k, e) for k, e in enumerate(events)
                    if e["message_type"] == "data" and e["status"] == "delivered")
        t = (e["start"] + e["end"]) / 2
        a, b = self.values([
            ev(f"(window.quillmarshView.seek({t!r}), "
               f"window.quillmarshView.screenOf({e['source']}))"),
            ev(f"window.quillmarshView.screenOf({e['station']})")])
        middle = [(a["x"] + b["x"]) / 2, (a["y"] + b["y"]) / 2]
        results = self.values([
            ev(f"window.quillmarshView.seek({t!r})"),
            {"move": [a["x"], a["y"]]}, ev("window.quillmarshView.tooltip()"),
            {"move": [middle[0], middle[1] + 40]}, ev("window.quillmarshView.tooltip()"),
            ev("window.quillmarshView.drawnRows()"),
            {"click": middle}, ev("window.quillmarshView.message()"),
        ])
        self.assertEqual(results[2], f"station {e['source']}")
        self.assertIsNone(results[4])
        self.assertIn(k, results[5])
        self.assertIsNotNone(results[7], "the click picked no message")
        self.assertEqual(results[7]["message_id"], e["message_id"])

    def test_the_heat_map_counts_the_collisions_so_far(self):
        events = events_of(Run.get())
        t = events[len(events) * 2 // 3]["time"]
        expected = {}
        for e in events:
            if e["time"] <= t and e["status"] == "collision" and e["station"] is not None:
                expected[e["station"]] = expected.get(e["station"], 0) + 1
        results = self.values([ev(f"window.quillmarshView.seek({t!r})"), {"click": "#heat"},
                               ev("[window.quillmarshView.heat, "
                                  "window.quillmarshView.collisionsSoFar()]")])
        heat, counts = results[2]
        self.assertTrue(heat)
        self.assertTrue(expected, "the scenario should have collisions by then")
        self.assertEqual(counts, [[s, n] for s, n in sorted(expected.items())])


class Filters(BrowserCase):
    """The filters leave out what they name, and only that."""

    def test_filters_hide_what_they_should(self):
        events = events_of(Run.get())
        busy = max(range(len(events)), key=lambda k: sum(
            1 for e in events if e["start"] <= events[k]["time"] <= e["end"]))
        t = events[busy]["time"]
        on_air = [k for k, e in enumerate(events) if e["start"] <= t <= e["end"]]
        kinds = {events[k]["message_type"] for k in on_air}
        self.assertGreater(len(kinds), 1, "the busiest moment should mix message types")
        hidden_type = events[on_air[0]]["message_type"]
        hidden_status = "delivered"
        source = events[on_air[0]]["source"]
        drawn = "window.quillmarshView.drawnRows()"
        results = self.values([
            ev(f"(window.quillmarshView.seek({t!r}), {drawn})"),
            {"click": f"#filter-{hidden_type}"}, ev(drawn),
            {"click": f"#filter-{hidden_type}"}, {"click": f"#filter-{hidden_status}"}, ev(drawn),
            {"click": f"#filter-{hidden_status}"}, {"fill": ["#filter-source", str(source)]},
            ev(drawn), {"fill": ["#filter-source", ""]},
            {"fill": ["#filter-message", "0"]}, ev(drawn),
            {"fill": ["#filter-message", ""]}, ev(drawn),
        ])
        self.assertEqual(results[0], on_air)
        self.assertEqual(results[2], [k for k in on_air
                                      if events[k]["message_type"] != hidden_type])
        self.assertEqual(results[5], [k for k in on_air if events[k]["status"] != hidden_status])
        self.assertEqual(results[8], [k for k in on_air if events[k]["source"] == source])
        self.assertEqual(results[11], [k for k in on_air if events[k]["message_id"] == 0])
        self.assertEqual(results[13], on_air)

    def test_a_request_or_an_error_of_the_page_is_caught(self):
        # The checks of every other test, shown to fail: a page that asks for a picture on
        # the network and throws.
        page = open(Run.path("run.html"), encoding="utf-8").read()
        bad = Run.path("bad.html")
        with open(bad, "w", encoding="utf-8") as f:
            f.write(page.replace("<body>", '<body><img src="http://192.0.2.1/x.png">'
                                 '<script>throw new Error("broken")</script>', 1))
        report = self.drive([], page=bad, clean=False)
        self.assertEqual(report["requests"], ["http://192.0.2.1/x.png"])
        self.assertTrue(any("broken" in e for e in report["console_errors"]),
                        report["console_errors"])


def main():
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("view", "gen", "run", "version", "work"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--cmake")
    parser.add_argument("--build-dir")
    args, rest = parser.parse_known_args()
    vars(OPTIONS).update(vars(args))
    os.makedirs(OPTIONS.work, exist_ok=True)
    try:
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
    finally:
        if Run.folder is not None:
            shutil.rmtree(Run.folder, ignore_errors=True)


if __name__ == "__main__":
    main()
