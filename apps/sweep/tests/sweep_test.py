#!/usr/bin/env python3
"""quillmarsh-sweep as a user runs it: study files it refuses before anything runs, run
folders whose names stay inside the output folder, local runs, runs killed and started
again, failed runs, and a job array submitted through a stand-in for sbatch that runs each
task at once.

  sweep_test.py --sweep PATH --gen PATH --run PATH [--cmake PATH] [--build-dir DIR]
                [unittest options]
"""

import argparse
import csv
import fcntl
import hashlib
import io
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

TOOLS = {}
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "study-retry.toml")
EXPECTED = os.path.join(HERE, "expected", "study-retry.csv")  # REGEN=1 rewrites it

SMALL_STUDY = """
    output = "out"
    seeds = 2
    [generator]
    stations = [6, 9]
    flows = 3
    packets = 2
    end-time = 10
    [set]
    retry_limit = [1, 4]
"""


def toml_string(text):
    """text as a TOML basic string, every control character escaped."""
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 32 or ord(c) == 127:
            out.append(f"\\u{ord(c):04X}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def listed_names(path):
    """The options that a program's --list-options names."""
    done = subprocess.run([path, "--list-options"], capture_output=True, text=True)
    return [line.split()[0] for line in done.stdout.splitlines() if line.split()]


def tool_takes_check(path):
    """Whether a quillmarsh-gen or quillmarsh-run lists --check (builds before it did not)."""
    return "check" in listed_names(path)


def run_without_check(folder):
    """A quillmarsh-run as builds before --check were, which leaves any text of --end-time to
    the runs: the sweep then checks only what the listings say."""
    path = os.path.join(folder, "quillmarsh-run-without-check")
    with open(path, "w") as f:
        f.write(f"#!/bin/bash\nif [[ $1 == --list-options ]]; then {TOOLS['run']} "
                f"--list-options | grep -v '^check '; else exec {TOOLS['run']} \"$@\"; fi\n")
    os.chmod(path, 0o755)
    return path


def all_files(folder):
    """Every file and folder under folder, as paths relative to it."""
    found = set()
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(top, name), folder))
    return found


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))


def sweep(*args, env=None, **kwargs):
    """quillmarsh-sweep with the tools under test, as a finished process. (This interpreter
    runs it: a python3 on PATH may be a slow wrapper; job scripts run it by its own line.)"""
    return subprocess.run([sys.executable, TOOLS["sweep"], *args], capture_output=True, text=True,
                          env=env or tool_env(), stdin=subprocess.DEVNULL, timeout=240,
                          **kwargs)


def tool_env():
    env = dict(os.environ)
    env["QUILLMARSH_GEN"] = TOOLS["gen"]
    env["QUILLMARSH_RUN"] = TOOLS["run"]
    return env


def read_table(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def without_wall_time(rows):
    keep = [i for i, name in enumerate(rows[0]) if name != "wall_time_s"]
    return [[row[i] for i in keep] for row in rows]


def summary_stamps(output):
    """The inode and modification time of every complete summary: a run that ran again
    changes both. (A run stopped part-way leaves a summary that says "interrupted".)"""
    stamps = {}
    runs = os.path.join(output, "runs")
    for name in sorted(os.listdir(runs)) if os.path.isdir(runs) else []:
        path = os.path.join(runs, name, "summary.json")
        try:
            with open(path) as f:
                complete = json.load(f).get("status") == "complete"
        except (OSError, ValueError):
            continue
        if complete:
            st = os.stat(path)
            stamps[name] = (st.st_ino, st.st_mtime_ns)
    return stamps


class SweepCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillmarsh-sweep-test.")
        self.addCleanup(shutil.rmtree, self.work, True)

    def study(self, text, name="study.toml"):
        path = os.path.join(self.work, name)
        write(path, text)
        return path

    def assertOk(self, done, status=0):
        self.assertEqual(status, done.returncode,
                         f"stdout:\n{done.stdout}\nstderr:\n{done.stderr}")


class StudyErrors(SweepCase):
    """A study file is input: every mistake is an error naming its key, and nothing runs."""

    CASES = [
        # (study text after 'output = "out"', the words the message must hold)
        ("outptu = 1", "outptu: unknown key"),
        ("[generator]\nstationz = 5", "generator.stationz: quillmarsh-gen has no option"),
        ('[generator]\nstations = "many"', "generator.stations: expects an integer"),
        ("[generator]\nstations = 2.5", "generator.stations: expects an integer"),
        ("[generator]\nstations = [5, true]", "generator.stations: expects an integer"),
        ("[generator]\nstations = 2000000", "generator.stations: quillmarsh-gen takes"),
        ("[generator]\nwidth = 0", "generator.width: quillmarsh-gen takes a value greater"),
        ("[generator]\nleave-share = [0.5, 2]", "generator.leave-share: quillmarsh-gen takes"),
        ('[generator]\nplacement = "ring"', "generator.placement: expects one of"),
        ("[generator]\nseed = 3", "generator.seed: set by quillmarsh-sweep"),
        ('[generator]\noutput = "x"', "generator.output: set by quillmarsh-sweep"),
        ("[generator]\nstations = []", "generator.stations: an empty list"),
        ("[generator]\nstations = [5, 5]", "generator.stations: the list holds the same"),
        ("[generator]\nend-time = inf", "generator.end-time: inf is not a value"),
        ("[generator]\nstations = [[5]]", "generator.stations: a list is not a value"),
        ("generator = 3", "generator: expects a table"),
        ("[run]\nbogus = 1", "run.bogus: quillmarsh-run has no option --bogus"),
        ('[run]\nsummary = "s.json"', "run.summary: set by quillmarsh-sweep"),
        ("[run]\nseed = 4", "run.seed: set by quillmarsh-sweep"),
        ('[run]\nitems = "items.csv"', "run.items: expects true or false"),
        ("[run]\nbins = 1", "run.bins: quillmarsh-run: --bins needs --series FILE.csv"),
        ("[run]\nseries = true", "run.series: quillmarsh-run: --series needs --bins S"),
        ("[run]\nseries = true\nbins = 0", "run.bins: quillmarsh-run: --bins expects a number"),
        ('[run]\nend-time = "1\\u0007"', "run.end-time: the value holds control"),
        ('[run]\npath-loss = "absent.txt"', "run.path-loss: no file 'absent.txt'"),
        ('[run]\ntrace = "trace.csv"', "run.trace: expects true or false"),
        # The generator's plan is each run's own, as its scenario is.
        ('[generator]\nmobility = "random-waypoint"\nmobility-out = "plan.txt"',
         "generator.mobility-out: expects true or false, not a string: true has the generator "
         "write each run's velocity plan as plan.txt in the run folder, for quillmarsh-run "
         "--mobility"),
        ('[generator]\nmobility = "random-waypoint"\nmobility-out = true\n[run]\n'
         'mobility = "study.toml"',
         "run.mobility: the generator writes each run's velocity plan "
         "(generator.mobility-out); give one or the other"),
        ('[generator]\nmobility = ["straight", "random-direction"]\n[run]\n'
         'mobility = "study.toml"', "run.mobility: the generator writes each run's velocity"),
        ('[generator]\nmobility = ["straight", "random-waypoint"]\nmobility-out = [true, false]',
         "generator.mobility: 'random-waypoint' makes a velocity plan for each run; give "
         "generator.mobility-out = true to have it written and read"),
        ('[generator]\nmobility-in = "absent.tcl"', "generator.mobility-in: no file 'absent.tcl'"),
        ("[set]\nretry_limitt = 3", "set.retry_limitt: quillmarsh-run has no parameter"),
        ("[set]\nretry_limit = 1.5", "set.retry_limit: expects an integer"),
        ("[set]\nack_timeout = true", "set.ack_timeout: expects a number"),
        ('[set]\nack_timeout = "fast"', "set.ack_timeout: expects a number"),
        ("seeds = 0", "seeds: a count from 1"),
        ("seeds = [1, 1]", "seeds: the list holds the same seed twice"),
        ("seeds = [-1]", "seeds: each seed is an integer from 0 to 4294967295"),
        ("seeds = [4294967296]", "seeds: each seed is an integer from 0 to 4294967295"),
        ('seeds = "5"', "seeds: expects a count or a list"),
        ("[slurm]\nqueue = 1", "slurm.queue: unknown key"),
        ('[slurm]\ntime = "10 min"', "slurm.time: expects a time limit"),
        ("[slurm]\nthrottle = 0", "slurm.throttle: expects a positive integer"),
        ("[generator\nstations = 5", "not a valid study file"),
        ("[generator]\nstations = " + "[" * 5000 + "]" * 5000, "nested too deeply"),
        ("[generator]\nversion = true", "generator.version: set by quillmarsh-sweep"),
        ("[generator]\nhelp = true", "generator.help: set by quillmarsh-sweep"),
        ("[generator]\nlist-options = true", "generator.list-options: set by quillmarsh-sweep"),
        ("[generator]\ncheck = true", "generator.check: set by quillmarsh-sweep"),
        ("[run]\ncheck = true", "run.check: set by quillmarsh-sweep"),
        ("[run]\nlist-options = true", "run.list-options: set by quillmarsh-sweep"),
        ('[slurm]\nsweep = "bin/quillmarsh-sweep"', "slurm.sweep: expects an absolute path"),
        # Seeds apart, a given scenario file, and seeds until an interval is narrow enough.
        ("scenario_seeds = 0", "scenario_seeds: a count from 1"),
        ("scenario_seeds = [3, 3]", "scenario_seeds: the list holds the same seed twice"),
        ('scenario_seeds = "2"', "scenario_seeds: expects a count or a list"),
        ('scenario = "absent.txt"', "scenario: no file 'absent.txt'"),
        ("scenario = 3", "scenario: expects a file name"),
        ('scenario = "study.toml"\n[generator]\nstations = 4',
         "scenario: a study over a scenario file has no [generator] table"),
        ('scenario = "study.toml"\nscenario_seeds = 2',
         "scenario_seeds: a study over a scenario file has no generator to seed"),
        ('seeds = { figure = "delay_s.mean" }', "seeds: give one of until_ci"),
        ('seeds = { until_ci = 0.1, until_rel_ci = 0.1, figure = "delay_s.mean" }',
         "until_rel_ci (the same as a share of the mean), not both"),
        ('seeds = { until_ci = 0, figure = "delay_s.mean" }',
         "seeds.until_ci: expects a number greater than 0, not 0"),
        ('seeds = { until_rel_ci = "5%", figure = "delay_s.mean" }',
         "seeds.until_rel_ci: expects a number greater than 0"),
        ("seeds = { until_ci = 0.1 }", "seeds.figure: missing"),
        ('seeds = { until_ci = 0.1, figure = "delay s" }', "seeds.figure: expects a summary"),
        ('seeds = { until_ci = 0.1, figure = "a", min = 1 }',
         "seeds.min: expects an integer from 2 to 100000, not 1"),
        ('seeds = { until_ci = 0.1, figure = "a", min = 5, max = 3 }',
         "seeds.max: expects at least min (5), not 3"),
        ('seeds = { until_ci = 0.1, figure = "a", step = 0 }', "seeds.step: expects an integer"),
        ('seeds = { until_ci = 0.1, figure = "a", until = 3 }', "seeds.until: unknown key"),
    ]
    # Values that only the programs themselves can tell are wrong, through their --check.
    CHECKED_BY_THE_PROGRAMS = [
        ('[set]\nretry_limit = ["1e400", 3]',
         "set.retry_limit: quillmarsh-run: --set retry_limit=1e400"),
        ('[set]\nack_timeout = "1e400"', "set.ack_timeout: quillmarsh-run: --set ack_timeout"),
        ('[run]\nend-time = ["5", "soon"]', "run.end-time: quillmarsh-run:"),
        # Values the simulation file may hold but no study means.
        ("[set]\nretry_limit = [0, 3]",
         "set.retry_limit: quillmarsh-run: --set retry_limit=0: retry_limit 0 is outside the "
         "range a study can mean, an integer of at least 1"),
        ('[run]\nend-time = ["5", "-3"]',
         "run.end-time: quillmarsh-run: --end-time -3: end_time -3 is outside the range"),
        ('[generator]\nstations = 5\npattern = "sink"\nsink = [1, 50]',
         "generator.sink: quillmarsh-gen: --sink 50 names no station"),
        ("[generator]\nstations = 100000\npath-loss = [false, true]",
         "generator.path-loss: quillmarsh-gen: the path loss trace would take up to"),
        ("[generator]\nmin-speed = [1, 3]\nmax-speed = 2",
         "generator.min-speed: quillmarsh-gen: --min-speed 3"),
        ("[generator]\nmobility-out = true",
         "generator.mobility-out: quillmarsh-gen: --mobility-out needs a --mobility other than "
         "straight"),
    ]

    def test_every_mistake_names_its_key_and_nothing_runs(self):
        cases = list(self.CASES)
        if tool_takes_check(TOOLS["gen"]) and tool_takes_check(TOOLS["run"]):
            cases += self.CHECKED_BY_THE_PROGRAMS
        for text, words in cases:
            with self.subTest(text=text[:80]):
                path = self.study('output = "out"\n' + text)
                # Every command checks the same way; a few cases show it.
                every = ("plan", "run", "submit", "collect")
                commands = every if text == self.CASES[1][0] else ("run",)
                for command in commands:
                    done = sweep(command, path)
                    self.assertOk(done, 2)
                    self.assertIn(words, done.stderr)
                    self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)
                    self.assertEqual("", done.stdout)
                    self.assertFalse(os.path.exists(os.path.join(self.work, "out")))

    OUTPUT_CASES = [
        # (output, the words the message must hold)
        ("/", "output: '/' is the root folder"),
        ("../" * 40, "is the root folder"),
        ("/proc/self", "output: '/proc/self' is under /proc"),
        ("/proc/self/fd/new", "is under /proc"),
        ("/sys/kernel/x", "is under /sys"),
        ("study.toml", "is the study file"),
        ("/dev/null", "output: '/dev/null' exists and is not a folder"),
        ("study.toml/out", "cannot be made: '{work}/study.toml' is not a folder"),
    ]

    def test_outputs_that_are_no_folder_of_the_study_are_refused(self):
        for output, words in self.OUTPUT_CASES:
            with self.subTest(output=output):
                path = self.study(f"output = {toml_string(output)}\n[generator]\nstations = 3\n")
                for command in ("plan", "run", "submit", "collect"):
                    done = sweep(command, path)
                    self.assertOk(done, 2)
                    self.assertIn(words.format(work=self.work), done.stderr)
                    self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)
                self.assertEqual({"study.toml"}, all_files(self.work))
        done = sweep("plan", self.study('output = "out"\n'), "--output", "/")
        self.assertOk(done, 2)
        self.assertIn("--output: '/' is the root folder", done.stderr)

    def test_results_are_never_written_over_an_input(self):
        # A study called results.csv in its own output folder.
        path = self.study('output = "."\n[generator]\nstations = 3\n', "results.csv")
        with open(path, "rb") as f:
            before = f.read()
        for command in ("plan", "run", "collect"):
            done = sweep(command, path)
            self.assertOk(done, 2)
            self.assertIn("results.csv in '" + self.work + "' would be written over the study "
                          "file", done.stderr)
            self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)
        with open(path, "rb") as f:
            self.assertEqual(before, f.read())
        # A path loss file the runs read, where collect would write, also through a link.
        os.mkdir(os.path.join(self.work, "out"))
        trace = os.path.join(self.work, "out", "results.csv")
        write(trace, "trace\n")
        os.symlink(trace, os.path.join(self.work, "trace.txt"))
        for name in ("out/results.csv", "trace.txt"):
            with self.subTest(name=name):
                path = self.study(f'output = "out"\n[run]\npath-loss = "{name}"\n')
                done = sweep("collect", path)
                self.assertOk(done, 2)
                self.assertIn("would be written over run.path-loss", done.stderr)
                with open(trace) as f:
                    self.assertEqual("trace\n", f.read())

    def test_a_study_needs_an_output_folder_and_a_readable_file(self):
        done = sweep("plan", self.study("seeds = 2"))
        self.assertOk(done, 2)
        self.assertIn("output: missing", done.stderr)
        done = sweep("plan", os.path.join(self.work, "absent.toml"))
        self.assertOk(done, 2)
        self.assertIn("cannot read the study file", done.stderr)

    def test_usage_errors_exit_with_status_2(self):
        for args in ([], ["plan"], ["frobnicate", "x.toml"], ["run", "x.toml", "--jobs", "0"]):
            with self.subTest(args=args):
                done = sweep(*args)
                self.assertOk(done, 2)
                self.assertIn("quillmarsh-sweep --help", done.stderr)


# Strings a careless or hostile study may hold. Were any of them run by a shell, it would make
# the file 'pwned' (in the folder it runs in) or end a line of a script.
HOSTILE = [
    ("newline", "study\ntouch pwned\n#"),
    ("carriage return", "a\rtouch pwned"),
    ("NUL", "a\x00b"),
    ("escape", "a\x1b[2Jb"),
    ("tab", "a\tb"),
    ("DEL", "a\x7fb"),
    ("command substitution", "$(touch pwned)"),
    ("backticks", "`touch pwned`"),
    ("quotes", "it's \"x\""),
    ("semicolon", "x; touch pwned"),
    ("pipe", "x | touch pwned"),
    ("ampersand", "x & touch pwned &"),
    ("spaces", "a  b c"),
    ("non-ASCII", "ünï ☃ 名"),
    ("leading dash", "-x"),
]
CONTROL = {"newline", "carriage return", "NUL", "escape", "tab", "DEL"}

# Where a string goes in a study: (place, the study's text with the string as {s}, the key an
# error names). The study is small: two runs of three stations.
HOSTILE_PLACES = [
    ("name", 'name = {s}\noutput = "out"', "name"),
    ("output", "output = {s}", "output"),
    ("generator value", 'output = "out"\n[generator]\nplacement = {s}', "generator.placement"),
    ("generator key", 'output = "out"\n[generator]\n{s} = 1', "generator."),
    ("run value", 'output = "out"\n[run]\nend-time = [{s}, "4"]', "run.end-time"),
    ("run key", 'output = "out"\n[run]\n{s} = 1', "run."),
    ("set value", 'output = "out"\n[set]\nretry_limit = {s}', "set.retry_limit"),
    ("set key", 'output = "out"\n[set]\n{s} = 1', "set."),
]
HOSTILE_STUDY = """
[generator]
stations = [3, 4]
flows = 1
packets = 1
end-time = 5
"""
COMMANDS = [("plan",), ("run", "--progress", "never"), ("submit", "--dry-run"), ("collect",)]


class HostileStrings(SweepCase):
    """Every hostile string in every place of a study, through every command: a control
    character is refused naming its key, anything else stays data; no command runs and no
    file appears outside the output folder."""

    def setUp(self):
        super().setUp()
        self.study_folder = os.path.join(self.work, "study")
        os.mkdir(self.study_folder)

    def place(self, template, text):
        """The study with text in its place; TOML keys are quoted strings."""
        study = template.format(s=toml_string(text))
        if template.startswith("output = {s}"):
            return study + "\n" + HOSTILE_STUDY
        if "[generator]" in template:
            return study + HOSTILE_STUDY.replace("[generator]", "")
        return study + "\n" + HOSTILE_STUDY

    def check_nothing_ran(self, output=None):
        """No 'pwned' anywhere, and nothing but the study file outside the output folder."""
        self.assertEqual({"study"}, set(os.listdir(self.work)))
        outside = []
        for name in all_files(self.study_folder):
            self.assertNotEqual("pwned", os.path.basename(name))
            full = os.path.join(self.study_folder, name)
            inside = output is not None and (full == output or full.startswith(output + os.sep))
            if name != "study.toml" and not inside:
                outside.append(name)
        self.assertEqual([], outside)

    def test_control_characters_are_refused_naming_the_key(self):
        self.every_place([(kind, text) for kind, text in HOSTILE if kind in CONTROL])

    def test_other_strings_stay_data(self):
        self.every_place([(kind, text) for kind, text in HOSTILE if kind not in CONTROL])

    def every_place(self, strings):
        for kind, text in strings:
            for place, template, key in HOSTILE_PLACES:
                with self.subTest(kind=kind, place=place):
                    shutil.rmtree(self.study_folder)
                    os.mkdir(self.study_folder)
                    path = os.path.join(self.study_folder, "study.toml")
                    write(path, self.place(template, text))
                    if kind in CONTROL:
                        self.refused(path, key, "control character U+")
                    elif place in ("name", "output"):
                        self.accepted(path, text if place == "output" else None)
                    else:  # no option nor parameter takes any of them
                        self.refused(path, key, "")

    def refused(self, path, key, words):
        for command in COMMANDS:
            done = sweep(command[0], path, *command[1:], cwd=self.work)
            self.assertOk(done, 2)
            self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)
            self.assertIn(f"study.toml: {key}", done.stderr)
            self.assertIn(words, done.stderr)
            self.assertEqual({"study.toml"}, all_files(self.study_folder))
        self.check_nothing_ran()

    def accepted(self, path, output):
        output = os.path.join(self.study_folder, output) if output else \
            os.path.join(self.study_folder, "out")
        output = os.path.normpath(output)
        self.assertOk(sweep("plan", path, cwd=self.work))
        done = sweep("submit", path, "--dry-run", cwd=self.work)
        self.assertOk(done)
        # The job script run by hand does the runs, as a task would.
        script = os.path.join(output, "slurm", "submit-1", "job.sh")
        with open(script) as f:
            self.assertNotIn("pwned", f.read())
        for index in ("0", "1"):
            task = subprocess.run(["bash", script], env=dict(tool_env(),
                                                             SLURM_ARRAY_TASK_ID=index),
                                  cwd=self.work, capture_output=True, text=True)
            self.assertOk(task)
        done = sweep("run", path, "--progress", "never", cwd=self.work)
        self.assertOk(done)
        self.assertIn("2 of 2 runs are complete already", done.stderr)
        self.assertOk(sweep("collect", path, cwd=self.work))
        self.assertEqual(3, len(read_table(os.path.join(output, "results.csv"))))
        self.check_nothing_ran(output)


class Naming(SweepCase):
    def test_names_stay_inside_the_output_folder_and_differ(self):
        path = self.study("""
            output = "out"
            seeds = [7]
            [run]
            end-time = ["../..", "a/b", "..", "x_y=z", "ünï", "%2F", "1e-07"]
        """)
        done = sweep("plan", path, "--run", run_without_check(self.work))
        self.assertOk(done)
        names = done.stdout.splitlines()[:-2]
        self.assertEqual(7, len(set(names)), done.stdout)
        runs = os.path.realpath(os.path.join(self.work, "out", "runs"))
        for name in names:
            self.assertNotIn("/", name)
            self.assertNotIn("..", name)
            self.assertTrue(name.isprintable() and name.isascii(), name)
            folder = os.path.realpath(os.path.join(runs, name))
            self.assertEqual(runs, os.path.dirname(folder))
        self.assertIn("end-time=1e-07_seed=7", names)
        self.assertIn("7 runs: 7 point(s) x 1 seed(s)", done.stdout)

    def test_keys_of_the_same_name_get_columns_of_their_own(self):
        path = self.study("""
            output = "out"
            [generator]
            end-time = [5, 6]
            [run]
            end-time = [4, 5]
        """)
        self.assertOk(sweep("run", path, "--progress", "never"))
        self.assertOk(sweep("collect", path))
        table = read_table(os.path.join(self.work, "out", "results.csv"))
        self.assertEqual(["run", "generator.end-time", "run.end-time", "seed"], table[0][:4])
        self.assertEqual(["end-time=5_end-time=4_seed=1", "5", "4", "1"], table[1][:4])

    def test_a_name_holds_the_varied_values_and_the_seed(self):
        done = sweep("plan", self.study(SMALL_STUDY))
        self.assertOk(done)
        self.assertEqual(["stations=6_retry_limit=1_seed=1", "stations=6_retry_limit=1_seed=2",
                          "stations=6_retry_limit=4_seed=1", "stations=6_retry_limit=4_seed=2",
                          "stations=9_retry_limit=1_seed=1", "stations=9_retry_limit=1_seed=2",
                          "stations=9_retry_limit=4_seed=1", "stations=9_retry_limit=4_seed=2",
                          "8 runs: 4 point(s) x 2 seed(s), in "
                          + os.path.join(self.work, "out", "runs"),
                          "8 missing"],
                         done.stdout.splitlines())


class LocalRuns(SweepCase):
    def run_study(self, path, *args, status=0):
        done = sweep("run", path, "--progress", "never", *args)
        self.assertOk(done, status)
        return done

    def collect(self, path, status=0):
        done = sweep("collect", path)
        self.assertOk(done, status)
        return read_table(os.path.join(self.work, "out", "results.csv"))

    def test_a_study_runs_and_collects_into_one_table(self):
        path = self.study(SMALL_STUDY)
        self.run_study(path, "--jobs", "3")
        table = self.collect(path)
        header = table[0]
        self.assertEqual(["run", "stations", "retry_limit", "seed"], header[:4])
        for column in ("delivery_ratio.of_scheduled", "wall_time_s", "goodput_bps"):
            self.assertIn(column, header)
        for provenance in ("inputs.simulation_file.path", "set.retry_limit.", "status",
                           "parameters.area_width", "format"):
            self.assertNotIn(provenance, header)
        self.assertEqual(9, len(table))
        self.assertEqual(["stations=9_retry_limit=4_seed=2", "9", "4", "2"], table[8][:4])
        folder = os.path.join(self.work, "out", "runs", "stations=6_retry_limit=1_seed=2")
        self.assertEqual([".lock", "run.json", "scenario.txt", "stderr.txt", "summary.json"],
                         sorted(os.listdir(folder)))

    def test_a_value_no_study_means_runs_when_the_study_allows_any_value(self):
        path = self.study(SMALL_STUDY.replace("retry_limit = [1, 4]", "retry_limit = [0, 4]")
                          .replace("seeds = 2", "seeds = 1")
                          .replace("[set]", "[run]\n    allow-any-value = true\n    [set]"))
        self.run_study(path)
        table = self.collect(path)
        column = table[0].index("retry_limit")
        self.assertEqual(["0", "0", "4", "4"], sorted(row[column] for row in table[1:]))

    def test_runs_are_reproduced_by_the_study_alone(self):
        path = self.study(SMALL_STUDY)
        self.run_study(path, "--jobs", "4")
        first = without_wall_time(self.collect(path))
        scenarios = {}
        runs = os.path.join(self.work, "out", "runs")
        for name in os.listdir(runs):
            with open(os.path.join(runs, name, "scenario.txt"), "rb") as f:
                scenarios[name] = f.read()
        shutil.rmtree(os.path.join(self.work, "out"))
        self.run_study(path, "--jobs", "1")
        self.assertEqual(first, without_wall_time(self.collect(path)))
        for name, data in scenarios.items():
            with open(os.path.join(runs, name, "scenario.txt"), "rb") as f:
                self.assertEqual(data, f.read(), name)
        # The scenario depends on the generator's options and the seed, not on --set.
        self.assertEqual(4, len(set(scenarios.values())))

    def test_complete_runs_are_not_run_again_and_incomplete_ones_are(self):
        path = self.study(SMALL_STUDY)
        self.run_study(path)
        table = without_wall_time(self.collect(path))
        before = summary_stamps(os.path.join(self.work, "out"))
        done = self.run_study(path)
        self.assertIn("8 of 8 runs are complete already", done.stderr)
        self.assertEqual(before, summary_stamps(os.path.join(self.work, "out")))

        runs = os.path.join(self.work, "out", "runs")
        damaged = ["stations=6_retry_limit=1_seed=1", "stations=6_retry_limit=4_seed=2",
                   "stations=9_retry_limit=1_seed=2"]
        os.remove(os.path.join(runs, damaged[0], "summary.json"))
        with open(os.path.join(runs, damaged[1], "summary.json"), "r+") as f:
            f.truncate(40)  # what a file under its final name must never be
        with open(os.path.join(runs, damaged[2], "summary.json")) as f:
            interrupted = f.read().replace('"complete"', '"interrupted"')
        with open(os.path.join(runs, damaged[2], "summary.json"), "w") as f:
            f.write(interrupted)
        done = self.run_study(path)
        self.assertIn("5 of 8 runs are complete already", done.stderr)
        self.assertIn("3 run(s) done, 0 failed", done.stderr)
        after = summary_stamps(os.path.join(self.work, "out"))
        self.assertEqual(sorted(damaged), sorted(n for n in after if after[n] != before.get(n)))
        self.assertEqual(8, len(after))
        self.assertEqual(table, without_wall_time(self.collect(path)))

    def test_a_failed_run_keeps_its_standard_error_and_the_others_go_on(self):
        path = self.study("""
            output = "out"
            seeds = 2
            [generator]
            stations = 5
            pattern = "sink"
            sink = [50, 1]
        """)
        # The generator's --check sees the last value of the list, which names a station:
        # the runs of sink 50 fail when they are run.
        done = self.run_study(path, status=1)
        self.assertIn("2 run(s) done, 2 failed", done.stderr)
        self.assertIn("run sink=50_seed=1 failed", done.stderr)
        folder = os.path.join(self.work, "out", "runs", "sink=50_seed=2")
        with open(os.path.join(folder, "stderr.txt")) as f:
            self.assertIn("--sink 50 names no station", f.read())
        with open(os.path.join(folder, "failed.txt")) as f:
            self.assertIn("quillmarsh-gen exited with status 2", f.read())
        self.assertFalse(os.path.exists(os.path.join(folder, "scenario.txt")))
        self.assertFalse(os.path.exists(os.path.join(folder, "summary.json")))

        done = sweep("collect", path)
        self.assertOk(done, 1)
        self.assertIn("2 run(s) failed:\n  sink=50_seed=1", done.stderr)
        table = read_table(os.path.join(self.work, "out", "results.csv"))
        self.assertEqual(["sink=1_seed=1", "sink=1_seed=2"], [row[0] for row in table[1:]])
        plan = sweep("plan", path, "--status")
        self.assertIn("sink=50_seed=1  failed", plan.stdout)
        self.assertIn("2 complete, 2 failed", plan.stdout)

    def test_traces_and_the_outputs_asked_for_go_into_the_run_folders(self):
        trace = os.path.join(self.work, "traces", "trace.txt")
        os.mkdir(os.path.dirname(trace))
        self.assertOk(subprocess.run([TOOLS["gen"], "-o", os.path.join(self.work, "x.txt"),
                                      "-p", trace, "-n", "6", "--end-time", "10"]))
        path = self.study("""
            output = "out"
            [generator]
            stations = 6
            end-time = 10
            path-loss = [true, false]
            [run]
            items = true
            events = true
            per-flow = true
            per-station = true
            series = true
            bins = 2.5
        """)
        self.run_study(path)
        runs = os.path.join(self.work, "out", "runs")
        self.assertEqual([".lock", "events.csv", "items.csv", "pathloss.txt", "per_flow.csv",
                          "per_station.csv", "run.json", "scenario.txt", "series.csv",
                          "stderr.txt", "summary.json"],
                         sorted(os.listdir(os.path.join(runs, "path-loss=true_seed=1"))))
        with open(os.path.join(runs, "path-loss=true_seed=1", "summary.json")) as f:
            self.assertEqual("pathloss.txt",
                             json.load(f)["inputs"]["path_loss_file"]["path"])
        with open(os.path.join(runs, "path-loss=false_seed=1", "summary.json")) as f:
            self.assertIsNone(json.load(f)["inputs"]["path_loss_file"])

        # A trace of the study's own, named relative to the study file.
        path = self.study(SMALL_STUDY.replace("stations = [6, 9]", "stations = 6") +
                          '\n    [run]\n    path-loss = "traces/trace.txt"\n', "traced.toml")
        self.run_study(path, "--output", os.path.join(self.work, "traced"))
        with open(os.path.join(self.work, "traced", "runs", "retry_limit=4_seed=2",
                               "summary.json")) as f:
            self.assertEqual(trace, json.load(f)["inputs"]["path_loss_file"]["path"])

    def test_the_generators_plan_moves_the_stations_of_its_run(self):
        path = self.study("""
            output = "out"
            [generator]
            stations = 10
            mobility = ["straight", "random-waypoint"]
            mobility-out = true
            speed = "1:5"
            end-time = 5
            [run]
            trace = true
            trace-interval = 1
        """)
        self.run_study(path)
        runs = os.path.join(self.work, "out", "runs")
        moved = {}
        for model in ("straight", "random-waypoint"):
            folder = os.path.join(runs, f"mobility={model}_seed=1")
            with open(os.path.join(folder, "run.json")) as f:
                record = json.load(f)
            planned = model != "straight"
            self.assertEqual(planned, "--mobility-out plan.txt" in record["generator"])
            self.assertEqual(planned, "--mobility plan.txt " in record["run"], record["run"])
            self.assertTrue(record["run"].endswith("--trace trace.csv --trace-interval 1"))
            self.assertEqual(planned, "plan.txt" in os.listdir(folder))
            rows = read_table(os.path.join(folder, "trace.csv"))
            first = {row[1]: row[2:4] for row in rows[1:] if float(row[0]) == 0}
            last = {row[1]: row[2:4] for row in rows[1:] if float(row[0]) == 5}
            self.assertEqual(10, len(first))
            moved[model] = sum(first[station] != last[station] for station in first)
        self.assertEqual({"straight": 0, "random-waypoint": 10}, moved)

    def test_a_setdest_trace_is_named_from_the_study_files_folder(self):
        os.mkdir(os.path.join(self.work, "moves"))
        write(os.path.join(self.work, "moves", "moves.tcl"), """\
            $node_(0) set X_ 100.0
            $node_(0) set Y_ 100.0
            $node_(1) set X_ 300.0
            $node_(1) set Y_ 200.0
            $ns_ at 1.0 "$node_(0) setdest 200.0 100.0 10.0"
        """)
        path = self.study("""
            output = "out"
            [generator]
            mobility = "setdest"
            mobility-in = "moves/moves.tcl"
            mobility-out = true
            end-time = 5
            [run]
            trace = true
        """)
        self.run_study(path)
        folder = os.path.join(self.work, "out", "runs", "seed=1")
        with open(os.path.join(folder, "run.json")) as f:
            record = json.load(f)
        trace = os.path.join(self.work, "moves", "moves.tcl")
        self.assertIn(f"--mobility-in {trace} ", record["generator"])
        self.assertIn(trace, record["inputs"])
        # Station 0 heads from (100, 100) at 1 s at 10 units/s: at 5 s it is 40 units on (the
        # trace measures from the area's centre).
        rows = read_table(os.path.join(folder, "trace.csv"))
        self.assertEqual(["5", "0", "-160", "-100"], rows[-2][:4])

    def test_a_run_that_another_sweep_is_running_is_left_to_it(self):
        path = self.study(SMALL_STUDY)
        folder = os.path.join(self.work, "out", "runs", "stations=9_retry_limit=1_seed=2")
        os.makedirs(folder)
        with open(os.path.join(folder, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            done = self.run_study(path, status=1)
        self.assertIn("run stations=9_retry_limit=1_seed=2 is being run by another sweep",
                      done.stderr)
        self.assertIn("7 run(s) done, 0 failed, 1 left to another sweep", done.stderr)
        self.assertEqual([".lock"], os.listdir(folder))
        done = self.run_study(path)
        self.assertIn("1 run(s) done, 0 failed", done.stderr)

    def test_collect_names_the_runs_not_done_yet(self):
        path = self.study(SMALL_STUDY)
        done = sweep("collect", path)
        self.assertOk(done, 1)
        self.assertIn("0 of 8 runs", done.stderr)
        self.assertIn("8 run(s) not run or not finished:", done.stderr)
        table = read_table(os.path.join(self.work, "out", "results.csv"))
        self.assertEqual(1, len(table))

    def test_a_changed_study_does_not_reuse_runs_made_with_other_options(self):
        path = self.study(SMALL_STUDY)
        self.run_study(path)
        self.study(SMALL_STUDY.replace("flows = 3", "flows = 2"))
        done = sweep("run", path)
        self.assertOk(done, 2)
        self.assertIn("hold runs made with other options", done.stderr)
        done = sweep("collect", path)
        self.assertOk(done, 1)
        self.assertIn("8 run(s) made with other options", done.stderr)
        # A new value in a list only adds runs.
        self.study(SMALL_STUDY.replace("[6, 9]", "[6, 9, 12]"))
        done = self.run_study(path)
        self.assertIn("8 of 12 runs are complete already", done.stderr)

    # Studies whose recorded commands need quoting for the shell and name every output.
    REPLAYED = [
        ("a trace of the generator and the outputs asked for", """
            output = "out"
            [generator]
            stations = 6
            end-time = 10
            path-loss = true
            [run]
            items = true
            events = true
            log = true
            [set]
            retry_limit = [1, 3]
        """),
        ("the generator's velocity plan and the position trace", """
            output = "out"
            [generator]
            stations = 6
            end-time = 5
            mobility = "random-direction"
            mobility-out = true
            [run]
            trace = true
        """),
        ("a trace of the study's own, under a name the shell would take apart", """
            output = "out"
            seeds = [2]
            [generator]
            stations = 6
            end-time = 10
            [run]
            path-loss = "it's $(true) *.txt"
        """),
        ("a moves file of the study's own, under a name the shell would take apart", """
            output = "out"
            [generator]
            end-time = 5
            mobility = "setdest"
            mobility-in = "it's $(true) moves.tcl"
            mobility-out = true
        """),
        ("a scenario file of the study's own, under a name the shell would take apart", """
            output = "out"
            seeds = [3]
            scenario = "it's $(true) *.scenario"
            [run]
            mobility = "it's $(true) *.plan"
            [set]
            retry_limit = [1, 3]
        """),
    ]

    def test_the_recorded_commands_repeat_the_run_pasted_into_a_shell(self):
        programs = os.path.join(self.work, "bin")  # the programs on PATH, by their names
        os.mkdir(programs)
        for name, key in (("quillmarsh-gen", "gen"), ("quillmarsh-run", "run")):
            os.symlink(TOOLS[key], os.path.join(programs, name))
        env = dict(os.environ, PATH=programs + os.pathsep + os.environ.get("PATH", ""))
        self.assertOk(subprocess.run([TOOLS["gen"], "-o", os.path.join(self.work, "x.txt"),
                                      "-p", os.path.join(self.work, "it's $(true) *.txt"),
                                      "-n", "6", "--end-time", "10"]))
        shutil.copy(os.path.join(self.work, "x.txt"),
                    os.path.join(self.work, "it's $(true) *.scenario"))
        write(os.path.join(self.work, "it's $(true) *.plan"), "0.5 1 2.0 -1.0\n")
        write(os.path.join(self.work, "it's $(true) moves.tcl"), """\
            $node_(0) set X_ 100.0
            $node_(0) set Y_ 100.0
            $node_(1) set X_ 150.0
            $node_(1) set Y_ 120.0
            $ns_ at 1.0 "$node_(0) setdest 200.0 100.0 10.0"
        """)
        for what, text in self.REPLAYED:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.work, "out"), ignore_errors=True)
                self.run_study(self.study(text))
                runs = os.path.join(self.work, "out", "runs")
                for name in sorted(os.listdir(runs)):
                    folder = os.path.join(runs, name)
                    with open(os.path.join(folder, "run.json")) as f:
                        record = json.load(f)
                    scratch = tempfile.mkdtemp(dir=self.work)
                    for line in (record.get("generator"), record["run"]):
                        if line is None:  # a study over a scenario file generates nothing
                            continue
                        self.assertOk(subprocess.run(["bash", "-c", line], cwd=scratch,
                                                     env=env, capture_output=True, text=True))
                    made = sorted(os.listdir(folder))
                    for kept in (".lock", "run.json", "stderr.txt"):
                        made.remove(kept)
                    self.assertEqual(made, sorted(os.listdir(scratch)), name)
                    for file in made:
                        with open(os.path.join(folder, file), "rb") as a, \
                                open(os.path.join(scratch, file), "rb") as b:
                            swept, replayed = a.read(), b.read()
                        if file == "summary.json":
                            swept, replayed = (b"".join(line for line in data.splitlines(True)
                                                        if b'"wall_time_s"' not in line)
                                               for data in (swept, replayed))
                        self.assertEqual(swept, replayed, f"{name}/{file}")

    def test_the_last_progress_line_is_printed_once(self):
        path = self.study(SMALL_STUDY.replace("[6, 9]", "6").replace("[1, 4]", "1")
                          .replace("seeds = 2", "seeds = 1"))
        done = sweep("run", path, "--progress", "always")
        self.assertOk(done)
        self.assertEqual(["quillmarsh-sweep: 1/1 runs, 0 failed"],
                         [line.rsplit(",", 1)[0] for line in done.stderr.splitlines()
                          if "runs, " in line], done.stderr)
        self.assertIn("1 run(s) done, 0 failed", done.stderr.splitlines()[-1])

    def test_runs_recorded_by_earlier_sweeps_stay_complete(self):
        """Earlier sweeps recorded the commands as argument lists, as they ran them."""
        path = self.study(SMALL_STUDY)
        self.run_study(path)
        runs = os.path.join(self.work, "out", "runs")
        for name in os.listdir(runs):
            record_path = os.path.join(runs, name, "run.json")
            with open(record_path) as f:
                record = json.load(f)
            generator = [word + ".tmp" if word == "scenario.txt" else word
                         for word in shlex.split(record["generator"])]
            record.update(format_version=1, generator=generator,
                          run=shlex.split(record["run"]))
            with open(record_path, "w") as f:
                json.dump(record, f, indent=2)
        done = self.run_study(path)
        self.assertIn("8 of 8 runs are complete already", done.stderr)


class Limits(SweepCase):
    """A study is counted before any run is made, and refused above --max-runs."""

    @staticmethod
    def grid(seeds):
        """1000 payloads x 1000 retry limits x seeds; the retry limit 0 is no study's, which
        the study allows."""
        return (f'output = "out"\nseeds = {seeds}\n[run]\nallow-any-value = true\n[generator]\n'
                f'payload = [{", ".join(str(i) for i in range(1, 1001))}]\n'
                f'[set]\nretry_limit = [{", ".join(str(i) for i in range(1000))}]\n')

    def test_a_large_study_is_refused_with_its_count(self):
        for seeds, count in ((1, 1000000), (1000, 1000000000)):
            path = self.study(self.grid(seeds))
            for command in ("plan", "run", "submit", "collect"):
                with self.subTest(seeds=seeds, command=command):
                    done = sweep(command, path)
                    self.assertOk(done, 2)
                    self.assertIn(f"the study has {count} runs (1000 x 1000 x {seeds} seed(s)), "
                                  "more than the limit of 100000", done.stderr)
                    self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out")))
        done = sweep("plan", self.study(SMALL_STUDY), "--max-runs", "7")
        self.assertOk(done, 2)
        self.assertIn("the study has 8 runs (2 x 2 x 2 seed(s)), more than the limit of 7",
                      done.stderr)

    def test_a_million_runs_are_planned_in_bounded_memory(self):
        # plan, in a process of its own so that its peak memory is its own.
        path = self.study(self.grid(1))
        measure = ("import resource, subprocess, sys\n"
                   "done = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
                   "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
                   "print(done.returncode, peak)\n"
                   "sys.stdout.write(done.stdout + done.stderr)\n")
        done = subprocess.run([sys.executable, "-c", measure, sys.executable, TOOLS["sweep"],
                               "plan", path, "--max-runs", "1000000"], capture_output=True,
                              text=True, env=tool_env(), timeout=240)
        status, peak_kb = map(int, done.stdout.splitlines()[0].split())
        lines = done.stdout.splitlines()[1:]
        self.assertEqual(0, status, done.stdout)
        self.assertLess(peak_kb, 400 * 1024, "plan kept the runs in memory")
        self.assertEqual(["payload=1_retry_limit=0_seed=1", "payload=1_retry_limit=1_seed=1"],
                         lines[:2])
        self.assertEqual(["payload=1_retry_limit=19_seed=1", "... and 999980 more (--all lists "
                          "them all)", "1000000 runs: 1000000 point(s) x 1 seed(s), in "
                          + os.path.join(self.work, "out", "runs"), "1000000 missing"],
                         lines[19:])

    def test_plan_lists_every_run_with_all(self):
        path = self.study(SMALL_STUDY.replace("seeds = 2", "seeds = 6"))
        done = sweep("plan", path)
        self.assertOk(done)
        self.assertEqual("... and 4 more (--all lists them all)", done.stdout.splitlines()[20])
        done = sweep("plan", path, "--all", "--status")
        self.assertOk(done)
        lines = done.stdout.splitlines()
        self.assertEqual(26, len(lines))
        self.assertEqual("stations=9_retry_limit=4_seed=6  missing", lines[23])

    def test_names_cut_to_their_limit_stay_distinct(self):
        long_values = [f'"{"v" * 250}{i}"' for i in range(50)]
        path = self.study(f'output = "out"\nseeds = 3\n[run]\n'
                          f'end-time = [{", ".join(long_values)}]\n')
        done = sweep("plan", path, "--all", "--run", run_without_check(self.work))
        self.assertOk(done)
        names = done.stdout.splitlines()[:-2]
        self.assertEqual(150, len(set(names)))
        self.assertTrue(all(len(name) == 200 and name[183] == "~" for name in names))


class Results(SweepCase):
    def test_aggregate_gives_each_figure_over_the_seeds_and_names_what_it_pools(self):
        """collect --aggregate against statistics worked out here from results.csv; one run
        recorded by an older quillmarsh-run (a summary without of_due) and one without a
        delay (null) are left out of those figures' n, and the output says so."""
        path = self.study(SMALL_STUDY)
        self.assertOk(sweep("run", path, "--progress", "never"))
        runs = os.path.join(self.work, "out", "runs")
        for name, change in (("stations=6_retry_limit=1_seed=1", "older"),
                             ("stations=9_retry_limit=4_seed=2", "null")):
            summary_path = os.path.join(runs, name, "summary.json")
            with open(summary_path) as f:
                summary = json.load(f)
            if change == "older":
                del summary["delivery_ratio"]["of_due"]
            else:
                summary["delay_s"]["mean"] = None
            with open(summary_path, "w") as f:
                json.dump(summary, f)
        t_975 = {1: 12.706204736174698, 2: 4.302652729749464, 3: 3.182446305284263}  # tables
        cases = [
            ([], "aggregate.csv", ["stations", "retry_limit"], []),  # two seeds in a row
            (["--by", "stations"], "aggregate-by-stations.csv", ["stations"], ["retry_limit"]),
        ]
        for args, name, grouped, pooled in cases:
            with self.subTest(args=args):
                done = sweep("collect", path, "--aggregate", *args)
                self.assertOk(done)
                results = read_table(os.path.join(self.work, "out", "results.csv"))
                table = read_table(os.path.join(self.work, "out", name))
                header, rows = table[0], [dict(zip(table[0], row)) for row in table[1:]]
                self.assertEqual(grouped + ["pooled_over", "runs"], header[:len(grouped) + 2])
                self.assertEqual(2 if pooled else 4, len(rows))
                runs_of = {}
                for row in results[1:]:
                    row = dict(zip(results[0], row))
                    runs_of.setdefault(tuple(row[g] for g in grouped), []).append(row)
                for row in rows:
                    members = runs_of[tuple(row[g] for g in grouped)]
                    self.assertEqual((" ".join(pooled), str(len(members))),
                                     (row["pooled_over"], row["runs"]))
                    for figure in ("delivery_ratio.of_due", "delay_s.mean", "steps"):
                        values = [float(m[figure]) for m in members if m[figure] != ""]
                        self.assertEqual(str(len(values)), row[f"{figure}.n"], figure)
                        mean = sum(values) / len(values)
                        self.assertAlmostEqual(mean, float(row[f"{figure}.mean"]), places=9)
                        if len(values) < 2:
                            self.assertEqual("", row[f"{figure}.ci95_low"])
                            continue
                        sd = (sum((v - mean) ** 2 for v in values) / (len(values) - 1)) ** 0.5
                        half = t_975[len(values) - 1] * sd / len(values) ** 0.5
                        for expected, column in ((sd, "sd"), (mean - half, "ci95_low"),
                                                 (mean + half, "ci95_high")):
                            self.assertAlmostEqual(expected, float(row[f"{figure}.{column}"]),
                                                   delta=1e-9 * max(1.0, abs(half)))
                where = os.path.join(self.work, "out", name)
                self.assertIn(f"quillmarsh-sweep: {where}: {len(rows)} row(s), one per "
                              f"{' x '.join(grouped)}, from 8 runs; each figure over the runs "
                              f"of its row: n (the runs with a value), mean, sd and the 95% "
                              f"Student-t interval of the mean (ci95_low, ci95_high)",
                              done.stderr)
                for figure in ("delivery_ratio.of_due", "delay_s.mean"):
                    column = results[0].index(figure)
                    empty = sum(1 for row in results[1:] if row[column] == "")
                    self.assertGreaterEqual(empty, 1)
                    self.assertIn(f"\n  {figure}: {empty} of 8 runs\n", done.stderr)
                self.assertEqual(bool(pooled), f"{where}: pooled over retry_limit (2 values: "
                                               f"1 4)" in done.stderr)

    def test_aggregate_groups_must_be_varied_values(self):
        path = self.study(SMALL_STUDY)
        for args, message in (
                (["--by", "stations"], "--by groups the table of --aggregate"),
                (["--aggregate", "--by", "seed"], "--by seed: the seeds are the replications"),
                (["--aggregate", "--by", "flows"], "--by flows: not a varied value of the "
                                                   "study (they are: stations, retry_limit)"),
                (["--aggregate", "--by", "stations", "--by", "stations"], "names a column "
                                                                          "twice")):
            with self.subTest(args=args):
                done = sweep("collect", path, *args)
                self.assertOk(done, 2)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.work, "out")))

    def test_every_column_has_a_name_of_its_own(self):
        # The summary holds end_time too: the varied value keeps the name.
        path = self.study("""
            output = "out"
            [generator]
            stations = 4
            flows = 1
            end-time = 6
            [set]
            end_time = [4, 5]
        """)
        self.assertOk(sweep("run", path, "--progress", "never"))
        self.assertOk(sweep("collect", path))
        table = read_table(os.path.join(self.work, "out", "results.csv"))
        self.assertEqual(len(table[0]), len(set(table[0])), table[0])
        self.assertEqual(["run", "end_time", "seed"], table[0][:3])
        end = table[0].index("summary.end_time")
        self.assertEqual([["4", "4"], ["5", "5"]], [[row[1], row[end]] for row in table[1:]])

    def test_a_run_done_again_leaves_nothing_of_the_attempt_before(self):
        path = self.study('output = "out"\n[generator]\nstations = 4\nflows = 1\n')
        self.assertOk(sweep("run", path, "--progress", "never"))
        folder = os.path.join(self.work, "out", "runs", "seed=1")
        stale = ["scenario.txt.tmp", "pathloss.txt.tmp", "stderr.txt.tmp",
                 "summary.json.tmp.Ab3xYz", "events.tmp.k2Lm9Q", "run.json.tmp.123.456",
                 "summary.interrupted.json", "log.interrupted.csv"]
        for name in stale:
            write(os.path.join(folder, name), "left by an attempt that was stopped\n")
        os.remove(os.path.join(folder, "summary.json"))
        self.assertOk(sweep("run", path, "--progress", "never"))
        self.assertEqual([".lock", "run.json", "scenario.txt", "stderr.txt", "summary.json"],
                         sorted(os.listdir(folder)))

    def test_a_program_stopped_by_a_signal_interrupts_the_sweep(self):
        # A quillmarsh-run that is stopped part-way, as by scancel: it exits 128 + SIGTERM.
        stub = os.path.join(self.work, "quillmarsh-run")
        write(stub, f"""\
            #!/bin/bash
            case "$1" in --list-options|--list-parameters|--check) exec {TOOLS["run"]} "$@";; esac
            echo partial >summary.interrupted.json
            exit 143
        """)
        os.chmod(stub, 0o755)
        path = self.study('output = "out"\nseeds = 2\n[generator]\nstations = 4\nflows = 1\n')
        done = sweep("run", path, "--progress", "never", "--jobs", "1", "--run", stub)
        self.assertOk(done, 130)
        self.assertIn("interrupted; run the same command again", done.stderr)
        folder = os.path.join(self.work, "out", "runs", "seed=1")
        self.assertFalse(os.path.exists(os.path.join(folder, "failed.txt")))
        plan = sweep("plan", path, "--status")
        self.assertIn("seed=1  missing", plan.stdout)
        done = sweep("run", path, "--progress", "never")
        self.assertOk(done)
        self.assertIn("2 run(s) done, 0 failed", done.stderr)
        self.assertNotIn("summary.interrupted.json", os.listdir(folder))


FAKE_RUN = r"""#!@PYTHON@
# Stands in for quillmarsh-run: runs the real one, then puts into its summary a figure that a
# table gives by retry limit and seed, and notes each run in a log. It fails the runs of the
# seed FAKE_RUN_FAIL_SEED names.
import json, os, subprocess, sys
real = @REAL@
args = sys.argv[1:]
if args[0].startswith("--list") or "--check" in args:
    os.execv(real, [real] + args)
seed = int(args[args.index("--seed") + 1])
retry = int(next(a.split("=")[1] for a in args if a.startswith("retry_limit=")))
with open(@LOG@, "a") as log:
    log.write(f"{retry} {seed}\n")
if str(seed) == os.environ.get("FAKE_RUN_FAIL_SEED"):
    sys.exit(1)
status = subprocess.call([real] + args)
if status:
    sys.exit(status)
path = args[args.index("--summary") + 1]
with open(path) as f:
    summary = json.load(f)
summary["delivery_ratio"]["of_due"] = @VALUES@[retry][seed - 1]
with open(path, "w") as f:
    json.dump(summary, f, indent=2)
"""

# t(0.975, n - 1) for n = 3 to 6 values, from a printed table: the hand check of the sweep's
# intervals, which take their quantiles from scipy.
T_975 = {3: 4.303, 4: 3.182, 5: 2.776, 6: 2.571}


def hand_half_width(values):
    n = len(values)
    mean = sum(values) / n
    sd = (sum((v - mean) ** 2 for v in values) / (n - 1)) ** 0.5
    return mean, T_975[n] * sd / n ** 0.5


class StudyControl(SweepCase):
    """Scenario seeds apart from run seeds, a study over a given scenario file, and seeds that
    go on until an interval is narrow enough."""

    SMALL = '[generator]\nstations = 4\nflows = 1\npackets = 2\nend-time = 5\n'

    SEED_CASES = [
        # (the seed keys, the runs as (name, generator seed, run seed) in plan's order)
        ("seeds = 2", [("seed=1", 1, 1), ("seed=2", 2, 2)]),
        ("scenario_seeds = 2\nseeds = [5]",
         [("scenario_seed=1_seed=5", 1, 5), ("scenario_seed=2_seed=5", 2, 5)]),
        ("scenario_seeds = [7]\nseeds = 2",
         [("scenario_seed=7_seed=1", 7, 1), ("scenario_seed=7_seed=2", 7, 2)]),
        ("scenario_seeds = [3, 4]\nseeds = [1, 2]",
         [("scenario_seed=3_seed=1", 3, 1), ("scenario_seed=3_seed=2", 3, 2),
          ("scenario_seed=4_seed=1", 4, 1), ("scenario_seed=4_seed=2", 4, 2)]),
    ]

    def test_scenario_seed_and_run_seed_vary_independently(self):
        for seeds, runs in self.SEED_CASES:
            with self.subTest(seeds=seeds):
                shutil.rmtree(os.path.join(self.work, "out"), True)
                path = self.study(f'output = "out"\n{seeds}\n' + self.SMALL)
                done = sweep("plan", path)
                self.assertOk(done)
                self.assertEqual([name for name, _, _ in runs], done.stdout.splitlines()[:-2])
                self.assertOk(sweep("run", path, "--progress", "never", "--jobs", "2"))
                self.assertOk(sweep("collect", path))
                table = read_table(os.path.join(self.work, "out", "results.csv"))
                apart = "scenario_seeds" in seeds
                self.assertEqual(["run"] + (["scenario_seed"] if apart else []) + ["seed"],
                                 table[0][:3 if apart else 2])
                scenarios = {}
                for row, (name, gen_seed, run_seed) in zip(table[1:], runs):
                    self.assertEqual([name] + ([str(gen_seed)] if apart else []) +
                                     [str(run_seed)], row[:3 if apart else 2])
                    folder = os.path.join(self.work, "out", "runs", name)
                    with open(os.path.join(folder, "run.json")) as f:
                        record = json.load(f)
                    self.assertIn(f"--seed {gen_seed} ", record["generator"])
                    self.assertIn(f"--seed {run_seed} ", record["run"])
                    self.assertEqual(gen_seed if apart else None, record.get("scenario_seed"))
                    with open(os.path.join(folder, "summary.json")) as f:
                        self.assertEqual(run_seed, json.load(f)["seed"])
                    with open(os.path.join(folder, "scenario.txt")) as f:
                        scenarios.setdefault(gen_seed, set()).add(f.read())
                # One scenario per generator seed, whatever the run seeds; none shared.
                self.assertTrue(all(len(texts) == 1 for texts in scenarios.values()))
                self.assertEqual(len(scenarios), len(set.union(*scenarios.values())))

    def test_a_study_over_a_scenario_file_varies_its_set_values(self):
        os.mkdir(os.path.join(self.work, "in"))
        scenario = os.path.join(self.work, "in", "s.txt")
        trace = os.path.join(self.work, "in", "pl.txt")
        subprocess.run([TOOLS["gen"], "--seed", "3", "--stations", "5", "--flows", "2",
                        "--packets", "3", "--end-time", "5", "--output", scenario,
                        "--path-loss", trace], check=True)
        path = self.study('output = "out"\nseeds = 2\nscenario = "in/s.txt"\n'
                          '[run]\npath-loss = "in/pl.txt"\n[set]\nretry_limit = [1, 4]\n')
        self.assertOk(sweep("run", path, "--progress", "never", "--jobs", "2"))
        self.assertOk(sweep("collect", path))
        table = read_table(os.path.join(self.work, "out", "results.csv"))
        self.assertEqual(["run", "retry_limit", "seed"], table[0][:3])
        self.assertEqual([["retry_limit=1_seed=1", "1", "1"], ["retry_limit=1_seed=2", "1", "2"],
                          ["retry_limit=4_seed=1", "4", "1"], ["retry_limit=4_seed=2", "4", "2"]],
                         [row[:3] for row in table[1:]])
        digests = {}
        for name in (scenario, trace):
            with open(name, "rb") as f:
                digests[name] = {"sha256": hashlib.sha256(f.read()).hexdigest()}
        for name, retry, seed in [row[:3] for row in table[1:]]:
            folder = os.path.join(self.work, "out", "runs", name)
            with open(os.path.join(folder, "run.json")) as f:
                record = json.load(f)
            self.assertNotIn("generator", record)
            self.assertEqual(digests, record["inputs"])
            self.assertEqual(["run.json", "stderr.txt", "summary.json"],
                             sorted(n for n in os.listdir(folder) if not n.startswith(".")))
            # The run is the file's own run with the study's values.
            alone = os.path.join(self.work, "alone.json")
            subprocess.run([TOOLS["run"], scenario, "--seed", seed, "--path-loss", trace,
                            "--set", f"retry_limit={retry}", "--summary", alone, "--quiet"],
                           check=True)
            summaries = []
            for summary in (alone, os.path.join(folder, "summary.json")):
                with open(summary) as f:
                    summaries.append({k: v for k, v in json.load(f).items()
                                      if k != "wall_time_s"})
            self.assertEqual(summaries[0], summaries[1])
        # A changed input is not taken for the one the runs were made from.
        with open(scenario, "a") as f:
            f.write("\n")
        done = sweep("run", path, "--progress", "never")
        self.assertOk(done, 2)
        self.assertIn(f"'{scenario}' has changed since the run", done.stderr)
        self.assertIn("retry_limit=1_seed=1  foreign",
                      sweep("plan", path, "--status").stdout.splitlines())

    VALUES = {1: [.5, .7, .6, .6, .6, .6], 2: [.5] * 6, 3: [0, 1, 0, 1, 0, 1],
              4: [.1, .2, .15, .15, .15, .15]}
    SEQUENTIAL_CASES = [
        # (the target, the count of seeds at which each retry limit stops: the first count
        # from min = 3 whose half-width is under the target, else max = 6; how many stop
        # by their interval). By hand:
        # retry 1: half-widths 0.248, 0.130, 0.088 at 3, 4, 5 runs (mean 0.6);
        # retry 2: 0 at 3; retry 3: never under 0.5 (mean 0.5);
        # retry 4: 0.124, 0.065, 0.044, 0.033 at 3 to 6 (mean 0.15).
        ("until_ci = 0.1", {1: 5, 2: 3, 3: 6, 4: 4}, 3),
        ("until_rel_ci = 0.2", {1: 5, 2: 3, 3: 6, 4: 6}, 2),  # under 0.12, 0, 0.1 and 0.03
    ]

    def sequential_study(self, target, output="out"):
        log = os.path.join(self.work, "runs.log")
        stub = os.path.join(self.work, "quillmarsh-run")
        text = FAKE_RUN
        for mark, value in (("@PYTHON@", sys.executable), ("@REAL@", repr(TOOLS["run"])),
                            ("@LOG@", repr(log)), ("@VALUES@", repr(self.VALUES))):
            text = text.replace(mark, value)
        with open(stub, "w") as f:
            f.write(text)
        os.chmod(stub, 0o755)
        path = self.study(f'output = "{output}"\nseeds = {{ {target}, '
                          'figure = "delivery_ratio.of_due", min = 3, max = 6 }\n' + self.SMALL +
                          "[set]\nretry_limit = [1, 2, 3, 4]\n")
        env = dict(tool_env(), QUILLMARSH_RUN=stub)
        return path, env, log

    def ran(self, log):
        """The runs the stand-in made, as (retry limit, seed), in no particular order."""
        with open(log) as f:
            return sorted(tuple(map(int, line.split())) for line in f)

    def check_table(self, path, env, stops, output="out"):
        self.assertOk(sweep("collect", path, env=env))
        table = read_table(os.path.join(self.work, output, "results.csv"))
        rows = [(int(row[1]), int(row[2])) for row in table[1:]]
        self.assertEqual([(retry, seed) for retry, count in sorted(stops.items())
                          for seed in range(1, count + 1)], rows)

    def test_the_hand_computation_holds(self):
        for target, stops, by_interval in self.SEQUENTIAL_CASES:
            relative = target.startswith("until_rel_ci")
            limit = float(target.split("=")[1])
            met = 0
            for retry, count in stops.items():
                with self.subTest(target=target, retry=retry):
                    for n in range(3, 7):
                        mean, half = hand_half_width(self.VALUES[retry][:n])
                        if half == 0 or half < (limit * abs(mean) if relative else limit):
                            met += 1
                            break
                    self.assertEqual(count, n)
            self.assertEqual(by_interval, met)

    def test_each_combination_stops_at_the_first_count_whose_interval_meets_the_target(self):
        for target, stops, met in self.SEQUENTIAL_CASES:
            with self.subTest(target=target):
                shutil.rmtree(os.path.join(self.work, "out"), True)
                path, env, log = self.sequential_study(target)
                if os.path.exists(log):
                    os.remove(log)
                done = sweep("plan", path, env=env)
                self.assertOk(done)
                self.assertIn("12 to 24 runs: 4 point(s) x 3 to 6 seed(s)", done.stdout)
                done = sweep("run", path, "--progress", "never", "--jobs", "2", env=env)
                self.assertOk(done)
                self.assertIn(f"4 of 4 combination(s) settled: {met} by the interval",
                              done.stderr)
                # Each combination ran its seeds up to its count and no further.
                self.assertEqual([(retry, seed) for retry, count in sorted(stops.items())
                                  for seed in range(1, count + 1)], self.ran(log))
                self.check_table(path, env, stops)
                done = sweep("plan", path, "--status", env=env)
                self.assertIn(f"4 of 4 combination(s) settled: {met} by the interval, "
                              f"{4 - met} at max; the runs that count: {sum(stops.values())}",
                              done.stdout)

    def test_a_sequential_study_resumes_from_its_finished_runs(self):
        target, stops, _ = self.SEQUENTIAL_CASES[0]
        path, env, log = self.sequential_study(target)
        # The runs of seed 4 fail: the wave that holds them ends the sweep.
        done = sweep("run", path, "--progress", "never", "--jobs", "2",
                     env=dict(env, FAKE_RUN_FAIL_SEED="4"))
        self.assertOk(done, 1)
        self.assertIn("1 of 4 combination(s) settled", done.stderr)
        before = self.ran(log)
        self.assertEqual(sorted([(r, s) for r in (1, 2, 3, 4) for s in (1, 2, 3)] +
                                [(1, 4), (3, 4), (4, 4)]), before)
        done = sweep("collect", path, env=env)
        self.assertOk(done, 1)
        self.assertIn("3 combination(s) need more runs", done.stderr)
        os.remove(log)
        self.assertOk(sweep("run", path, "--progress", "never", "--jobs", "2", env=env))
        # Only the failed runs and those after them ran again.
        after = self.ran(log)
        self.assertEqual([(retry, seed) for retry, count in sorted(stops.items())
                          for seed in range(4, count + 1)], after)
        self.check_table(path, env, stops)
        done = sweep("run", path, "--progress", "never", env=env)
        self.assertOk(done)
        self.assertIn("0 run(s) done", done.stderr)

    def test_a_sequential_study_goes_in_waves_on_slurm(self):
        target, stops, _ = self.SEQUENTIAL_CASES[0]
        sbatch = os.path.join(self.work, "sbatch")
        write(sbatch, FAKE_SBATCH)
        os.chmod(sbatch, 0o755)
        path, env, log = self.sequential_study(target)
        env.update(QUILLMARSH_SBATCH=sbatch, FAKE_SBATCH_LOG=os.path.join(self.work, "s.log"))
        # One wave at a time, each submit deciding from the runs the one before made ...
        waves = []
        for _ in range(10):
            done = sweep("submit", path, env=env)
            self.assertOk(done)
            if "nothing to submit" in done.stdout:
                break
            waves.append(done.stderr.splitlines()[0])
        self.assertEqual(["quillmarsh-sweep: the next wave: 12 run(s) for 4 combination(s) "
                          "not settled yet",
                          "quillmarsh-sweep: the next wave: 3 run(s) for 3 combination(s) "
                          "not settled yet",
                          "quillmarsh-sweep: the next wave: 2 run(s) for 2 combination(s) "
                          "not settled yet",
                          "quillmarsh-sweep: the next wave: 1 run(s) for 1 combination(s) "
                          "not settled yet"], waves)
        self.check_table(path, env, stops)
        # ... or every wave in one submit that waits for each.
        shutil.rmtree(os.path.join(self.work, "out"))
        done = sweep("submit", path, "--wait", env=env)
        self.assertOk(done)
        self.assertEqual(["4242"] * 4 + ["quillmarsh-sweep: nothing to submit: every "
                                         "combination is settled"], done.stdout.splitlines())
        with open(os.path.join(self.work, "s.log")) as f:
            self.assertIn("--wait", f.readlines()[-1])
        self.check_table(path, env, stops)

    def test_a_figure_the_summaries_do_not_have_is_named(self):
        path = self.study('output = "out"\nseeds = { until_ci = 0.1, figure = "no.such" }\n' +
                          self.SMALL)
        done = sweep("run", path, "--progress", "never")
        self.assertOk(done, 2)
        self.assertIn("seeds.figure: the summary of run seed=1 has no figure 'no.such'",
                      done.stderr.splitlines()[-1])


class ExampleStudy(SweepCase):
    def test_the_example_study_gives_the_expected_table(self):
        output = os.path.join(self.work, "out")
        done = sweep("run", EXAMPLE, "--output", output, "--progress", "never")
        self.assertOk(done)
        self.assertIn("100 run(s) done, 0 failed", done.stderr)
        self.assertOk(sweep("collect", EXAMPLE, "--output", output))
        table = without_wall_time(read_table(os.path.join(output, "results.csv")))
        text = io.StringIO()
        csv.writer(text, lineterminator="\n").writerows(table)
        if os.environ.get("REGEN") == "1":
            with open(EXPECTED, "w", encoding="utf-8", newline="") as f:
                f.write(text.getvalue())
        with open(EXPECTED, encoding="utf-8", newline="") as f:
            self.assertEqual(f.read(), text.getvalue())

    def test_the_guide_shows_plan_as_it_prints(self):
        """The user's guide shows plan's output on the example study, its middle cut to a
        '...' line and the folder written as the reader's own."""
        with open(os.path.join(HERE, "..", "..", "..", "docs", "user-guide.md"),
                  encoding="utf-8") as f:
            guide = f.read().splitlines()
        start = guide.index("    stations=20_retry_limit=1_seed=1")
        end = next(i for i in range(start, len(guide)) if not guide[i].startswith("    "))
        shown = [line[4:] for line in guide[start:end]]
        output = os.path.join(self.work, "study-retry")
        done = sweep("plan", EXAMPLE, "--output", output)
        self.assertOk(done)
        printed = done.stdout.replace(output, "/home/me/quillmarsh/examples/study-retry")
        printed = printed.splitlines()
        cut = shown.index("...")
        self.assertEqual(shown[:cut], printed[:cut])
        self.assertEqual(shown[cut + 1:], printed[len(printed) - len(shown) + cut + 1:])


class Interruption(SweepCase):
    """A sweep killed part-way and started again ends with the table of an uninterrupted one
    and runs nothing twice."""

    # 24 small runs: after 3 are complete the others take far longer than the test needs to
    # stop the sweep, in every build.
    STUDY = """
        output = "out"
        seeds = 6
        [generator]
        stations = [20, 30]
        flows = 10
        packets = 5
        interval = 0.2
        end-time = 20
        [set]
        retry_limit = [2, 6]
    """

    def kill_part_way(self, path, how):
        child = subprocess.Popen([TOOLS["sweep"], "run", path, "--jobs", "2", "--progress",
                                  "never"], env=tool_env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        output = os.path.join(self.work, "out")
        deadline = time.monotonic() + 60
        while len(summary_stamps(output)) < 3 and child.poll() is None:
            self.assertLess(time.monotonic(), deadline, "no run finished within a minute")
            time.sleep(0.01)
        if how == "kill":
            os.killpg(child.pid, signal.SIGKILL)  # the sweep and the runs it started
        else:
            os.kill(child.pid, signal.SIGTERM)
        _, err = child.communicate(timeout=60)
        return child.returncode, err

    def check_restart(self, how):
        path = self.study(self.STUDY)
        status, err = self.kill_part_way(path, how)
        if how == "term":
            self.assertEqual(130, status, err)
            self.assertIn("interrupted; run the same command again", err)
        finished = summary_stamps(os.path.join(self.work, "out"))
        self.assertLess(len(finished), 24, "the sweep ended before it was stopped")
        done = sweep("run", path, "--progress", "never")
        self.assertOk(done)
        self.assertIn(f"{24 - len(finished)} run(s) done, 0 failed", done.stderr)
        after = summary_stamps(os.path.join(self.work, "out"))
        for name, stamp in finished.items():
            self.assertEqual(stamp, after[name], f"{name} ran twice")
        self.assertOk(sweep("collect", path))
        table = without_wall_time(read_table(os.path.join(self.work, "out", "results.csv")))

        shutil.rmtree(os.path.join(self.work, "out"))
        self.assertOk(sweep("run", path, "--progress", "never"))
        self.assertOk(sweep("collect", path))
        self.assertEqual(without_wall_time(read_table(os.path.join(self.work, "out",
                                                                   "results.csv"))), table)
        for name in os.listdir(os.path.join(self.work, "out", "runs")):
            leftovers = [f for f in os.listdir(os.path.join(self.work, "out", "runs", name))
                         if ".tmp" in f]
            self.assertEqual([], leftovers)

    def test_killed_with_every_run_it_started(self):
        self.check_restart("kill")

    def test_stopped_with_sigterm(self):
        self.check_restart("term")


FAKE_SBATCH = r'''#!/usr/bin/env python3
# Stands in for sbatch: records its arguments, prints a job id, and runs every task of the
# array at once, one after the other, as Slurm would run the script.
import os, re, subprocess, sys
args = sys.argv[1:]
with open(os.environ["FAKE_SBATCH_LOG"], "a") as log:
    log.write(repr(args) + "\n")
array = next(a.split("=", 1)[1] for a in args if a.startswith("--array="))
first, last = map(int, re.match(r"(\d+)-(\d+)", array).groups())
chdir = next(a.split("=", 1)[1] for a in args if a.startswith("--chdir="))
for index in range(first, last + 1):
    env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(index))
    subprocess.run(["bash", args[-1]], cwd=chdir, env=env, check=False)
print("4242;cluster")
'''


class Submission(SweepCase):
    def setUp(self):
        super().setUp()
        self.sbatch = os.path.join(self.work, "sbatch")
        write(self.sbatch, FAKE_SBATCH)
        os.chmod(self.sbatch, 0o755)
        self.log = os.path.join(self.work, "sbatch.log")

    def env(self):
        env = tool_env()
        env["FAKE_SBATCH_LOG"] = self.log
        env["QUILLMARSH_SBATCH"] = self.sbatch
        return env

    def test_a_submitted_study_gives_the_table_of_a_local_run(self):
        path = self.study(SMALL_STUDY + '\n    [slurm]\n    partition = "short"\n'
                          '    throttle = 3\n')
        odd = os.path.join(self.work, "it's a \"study\" $(x)")
        done = sweep("submit", path, "--output", odd, "--runs-per-task", "3", "--time",
                     "0:10:00", env=self.env())
        self.assertOk(done)
        self.assertEqual("4242\n", done.stdout)
        with open(self.log) as f:
            args = eval(f.read())
        self.assertIn("--array=0-2%3", args)
        self.assertIn("--partition=short", args)
        self.assertIn("--time=0:10:00", args)
        folder = os.path.join(odd, "slurm", "submit-1")
        self.assertEqual(os.path.join(folder, "job.sh"), args[-1])
        with open(os.path.join(folder, "tasks.txt")) as f:
            self.assertEqual([3, 3, 2], [len(line.split()) for line in f])
        with open(os.path.join(folder, "job-id")) as f:
            self.assertEqual("4242\n", f.read())
        self.assertOk(subprocess.run(["bash", "-n", args[-1]]))
        self.assertOk(sweep("collect", path, "--output", odd))
        on_slurm = without_wall_time(read_table(os.path.join(odd, "results.csv")))

        self.assertOk(sweep("run", path, "--progress", "never"))
        self.assertOk(sweep("collect", path))
        locally = without_wall_time(read_table(os.path.join(self.work, "out", "results.csv")))
        self.assertEqual(locally, on_slurm)

        done = sweep("submit", path, "--output", odd, env=self.env())
        self.assertOk(done)
        self.assertIn("nothing to submit: all 8 runs are complete", done.stdout)

    def test_only_runs_not_complete_are_submitted_and_large_arrays_are_chunked(self):
        path = self.study(SMALL_STUDY)
        self.assertOk(sweep("run", path, "--progress", "never"))
        os.remove(os.path.join(self.work, "out", "runs", "stations=9_retry_limit=4_seed=1",
                               "summary.json"))
        done = sweep("submit", path, "--dry-run", env=self.env())
        self.assertOk(done)
        self.assertIn("1 task(s) for 1 run(s)", done.stdout)
        self.assertFalse(os.path.exists(self.log), "a dry run calls sbatch")
        shutil.rmtree(os.path.join(self.work, "out"))
        done = sweep("submit", path, "--dry-run", "--max-tasks", "3", env=self.env())
        self.assertIn("3 task(s) for 8 run(s), 3 run(s) per task", done.stdout)
        done = sweep("submit", path, "--dry-run", env=self.env())
        self.assertIn("8 task(s) for 8 run(s), 1 run(s) per task", done.stdout)
        self.assertTrue(os.path.isdir(os.path.join(self.work, "out", "slurm", "submit-2")))

    def test_a_task_refuses_a_study_changed_after_submission(self):
        path = self.study(SMALL_STUDY)
        done = sweep("submit", path, "--dry-run", env=self.env())
        self.assertOk(done)
        self.study(SMALL_STUDY.replace("seeds = 2", "seeds = 3"))
        script = os.path.join(self.work, "out", "slurm", "submit-1", "job.sh")
        task = subprocess.run(["bash", script], env=dict(self.env(), SLURM_ARRAY_TASK_ID="0"),
                              capture_output=True, text=True)
        self.assertOk(task, 2)
        self.assertIn("has changed since the job was submitted", task.stderr)

    def test_the_job_script_holds_no_string_of_the_study(self):
        name = "it's $(a) \"study\""
        path = self.study(f"name = {toml_string(name)}\n" + SMALL_STUDY.replace(
            'output = "out"', 'output = "o; `x` $(y)"'))
        done = sweep("submit", path, "--dry-run", env=self.env())
        self.assertOk(done)
        folder = os.path.join(self.work, "o; `x` $(y)", "slurm", "submit-1")
        with open(os.path.join(folder, "job.sh")) as f:
            script = f.read()
        for data in ("study", "$(a)", "o; ", "`x`", path, self.work, sys.executable):
            self.assertNotIn(data, script)
        self.assertIn(f"exec {TOOLS['sweep']} task --args", script)
        with open(os.path.join(folder, "task.args")) as f:
            args = json.load(f)
        self.assertEqual([path, TOOLS["gen"], TOOLS["run"]],
                         [args["study"], args["gen"], args["run"]])
        self.assertIn("--job-name=quillmarsh-sweep-it%27s%20%24%28a%29%20%22study%22",
                      done.stdout)

    def test_the_nodes_may_find_the_programs_elsewhere(self):
        path = self.study(SMALL_STUDY + '\n    [slurm]\n    gen = "/opt/q/bin/quillmarsh-gen"\n'
                          '    sweep = "/opt/q/bin/quillmarsh-sweep"\n')
        done = sweep("submit", path, "--dry-run", "--run-path", "/opt/q r/quillmarsh-run",
                     env=self.env())
        self.assertOk(done)
        folder = os.path.join(self.work, "out", "slurm", "submit-1")
        with open(os.path.join(folder, "job.sh")) as f:
            self.assertIn("exec /opt/q/bin/quillmarsh-sweep task --args", f.read())
        with open(os.path.join(folder, "task.args")) as f:
            args = json.load(f)
        self.assertEqual(["/opt/q/bin/quillmarsh-gen", "/opt/q r/quillmarsh-run"],
                         [args["gen"], args["run"]])
        done = sweep("submit", path, "--dry-run", "--sweep-path", "bin/sweep", env=self.env())
        self.assertOk(done, 2)
        self.assertIn("--sweep-path: expects an absolute path", done.stderr)

    def test_sbatch_failing_is_reported(self):
        path = self.study(SMALL_STUDY)
        env = self.env()
        env["QUILLMARSH_SBATCH"] = "/bin/false"
        done = sweep("submit", path, env=env)
        self.assertOk(done, 1)
        self.assertIn("sbatch failed with status 1", done.stderr)


class ToolDiscovery(SweepCase):
    def test_tools_beside_the_sweep_are_found_without_options(self):
        # The installed layout: cmake --install into a scratch prefix puts the programs into
        # bin/ and the package where the sweep's entry point looks for it; nothing on
        # PYTHONPATH points elsewhere.
        prefix = os.path.join(self.work, "prefix")
        subprocess.run([TOOLS["cmake"], "--install", TOOLS["build_dir"], "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        bin_dir = os.path.join(prefix, "bin")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QUILLMARSH_") and k != "PYTHONPATH"}
        env["PATH"] = "/usr/bin:/bin"
        path = self.study(SMALL_STUDY)
        done = subprocess.run([sys.executable, os.path.join(bin_dir, "quillmarsh-sweep"),
                               "plan", path], capture_output=True, text=True, env=env)
        self.assertOk(done)
        os.remove(os.path.join(bin_dir, "quillmarsh-run"))
        done = subprocess.run([sys.executable, os.path.join(bin_dir, "quillmarsh-sweep"),
                               "plan", path], capture_output=True, text=True, env=env)
        self.assertOk(done, 2)
        self.assertIn("cannot find quillmarsh-run", done.stderr)

    def test_the_run_options_are_those_of_its_listing(self):
        # A quillmarsh-run whose help says nothing and whose listing leaves out --log and
        # adds an output the sweep has no name for: the sweep goes by the listing alone.
        stub = os.path.join(self.work, "quillmarsh-run")
        write(stub, f"""\
            #!/bin/bash
            case "$1" in
                --help) exit 0;;
                --list-options) {TOOLS["run"]} --list-options | grep -v '^log '
                                echo "snapshots output";;
                *) exec {TOOLS["run"]} "$@";;
            esac
        """)
        os.chmod(stub, 0o755)
        path = self.study(SMALL_STUDY + "[run]\nevents = true\n")
        self.assertOk(sweep("plan", path, "--run", stub))
        for key, words in (("log", "run.log: quillmarsh-run has no option --log"),
                           ("snapshots", "run.snapshots: quillmarsh-sweep has no file name "
                                         "for the output of quillmarsh-run --snapshots")):
            with self.subTest(key=key):
                path = self.study(SMALL_STUDY + f"[run]\n{key} = true\n")
                done = sweep("plan", path, "--run", stub)
                self.assertOk(done, 2)
                self.assertIn(words, done.stderr)

    PROGRAMS_OF_NO_OPTIONS = [
        # (option, program, the words the message must hold)
        ("--gen", "/bin/true", "'/bin/true --list-options' lists no options; is it "
                               "quillmarsh-gen?"),
        ("--run", "/bin/true", "'/bin/true --list-options' lists no --summary option; is it "
                               "quillmarsh-run?"),
        ("--run", "gen", "--list-options' lists no --summary option; is it quillmarsh-run?"),
    ]

    def test_a_program_that_lists_other_options_is_refused(self):
        path = self.study(SMALL_STUDY)
        for option, program, words in self.PROGRAMS_OF_NO_OPTIONS:
            with self.subTest(option=option, program=program):
                done = sweep("plan", path, option, TOOLS.get(program, program))
                self.assertOk(done, 2)
                self.assertIn(words, done.stderr)
                self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sweep", required=True)
    p.add_argument("--gen", required=True)
    p.add_argument("--run", required=True)
    p.add_argument("--cmake", default=shutil.which("cmake") or "cmake",
                   help="cmake, which installs the build into a scratch prefix")
    p.add_argument("--build-dir", help="the build folder (default: the folder of --sweep)")
    args, rest = p.parse_known_args()
    TOOLS.update(sweep=os.path.abspath(args.sweep), gen=os.path.abspath(args.gen),
                 run=os.path.abspath(args.run), cmake=args.cmake,
                 build_dir=os.path.abspath(args.build_dir or os.path.dirname(args.sweep)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
