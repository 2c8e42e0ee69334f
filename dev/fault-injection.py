#!/usr/bin/env python3
"""Runs the quillmarsh program (and quillmarsh-run) once for every allocation of a scenario,
with that allocation failing (once, and from it on), and checks that every run ends cleanly.

The binary is quillmarsh-faultinject (CMake option QUILLMARSH_FAULT_INJECTION, built under
AddressSanitizer): tests/fault/fault_alloc.cpp counts every allocation of the program, fails
the one named by QUILLMARSH_FAIL_AT (QUILLMARSH_FAIL_MODE once or from) and writes its counts
to QUILLMARSH_FAULT_REPORT at exit, among them the number of allocations made before the
network got its path loss file name, before it was prepared and before its first step. A clean
run of each scenario gives the expected output and those numbers, which tell a failure while
loading from one inside the run.

Scenarios: the examples, two small scenarios of tests/fault/scenarios (a moving run with
collisions and route searches, a path loss run), the long mobile run of the end-to-end tests
cut to 10 s, and every end-to-end case. All points of a scenario with up to SAMPLE_POINTS
allocations; of a larger one the first SAMPLE_HEAD points (loading and the first steps) and an
evenly spaced sample of the rest, about SAMPLE_POINTS in all, with the points around the ends of
loading and preparing (--all-points: every point).

A run passes when no sanitizer report, no signal, no other exit status than 0 or 1 and nothing
on standard error shows, every log line has the log format, and the outcome is one of these two:
  normal        the output of the clean run, byte for byte, its log included: the failure
                changed nothing;
  out of memory exit status 1 with "Error occurred: Out of memory" as the last line. For a
                failure while loading or preparing the network (the copy of the path loss file
                name and the path loss file included), the banner and that line, a log holding
                at most its header line; for a failure inside the run, the run's console output
                up to the finish line and the report (the clean run's rows, other figures),
                then that line (also where the clean run ends with "Failed to write log
                file": lack of memory is said first), and a well-formed log.
The k loop of a scenario ends with the first point at which no failure was injected, which must
give the normal outcome.

quillmarsh-run (--run-binary, a build with the same hook) runs the examples and the two small
scenarios with every output (log, summary, items, events). A run passes when it gives the clean
run's outputs (the summary's wall time aside), or fails with exit status 1, messages of its own
on standard error, nothing on standard output and no output file left, temporary or final.

Usage: fault-injection.py [--binary build-fault/quillmarsh-faultinject]
           [--run-binary build-fault/quillmarsh-run-faultinject] [--jobs N]
           [--scenarios a,b] [--all-points] [--list]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The project's version, as the top CMakeLists.txt gives it to every program.
VERSION = re.search(r"project\(Quillmarsh VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)
BANNER = f"Welcome to Quillmarsh, version {VERSION}\n\n"
OUT_OF_MEMORY = "Error occurred: Out of memory\n"
RUNNING = "Running simulation, please wait..."
LOG_HEADER = "Time, Message type, From, To, Source, Destination, Size, Hops count, Status\n"
# The one sanitizer line that is no finding: an allocation far beyond any memory that the
# allocator answers with null (allocator_may_return_null=1), as some end-to-end cases ask for.
ALLOWED_SANITIZER_LINE = re.compile(
    r"==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes")
RUN_TIMEOUT = 120  # seconds: a guard against a run that never ends, not a speed goal
SANITIZER_EXIT = 86

# Column width and value pattern of every field of a log line.
LOG_COLUMNS = [
    (12, r"\d+\.\d{9}"),
    (16, r"Search request|Search response|Data|Ack"),
    (3, r"-?\d+"),
    (3, r"-?\d+"),
    (3, r"-?\d+"),
    (3, r"-?\d+"),
    (5, r"-?\d+"),
    (3, r"-?\d+"),
    (10, r"Delivered|Collision|Out of range|Hops limit reached"),
]
LOG_PATTERNS = [re.compile(pattern) for _, pattern in LOG_COLUMNS]
REPORT_ROW = re.compile(
    r"    (?P<label>.{24})(?P<value> *-?\d+)(?P<unit> |[KMG] ) \((?:-?\d+\.\d\d|-?nan|-?inf)%\)")
FINISH_LINE = re.compile(r"Simulation finished, time: -?\d+\.\d{6}")


@dataclasses.dataclass
class Scenario:
    name: str
    files: list[Path]        # copied into the working directory of every run
    args: list[str]          # the command line after the program name
    end_time: str | None = None  # replaces the end time in the simulation file (files[0])
    program: str = "quillmarsh"  # or "quillmarsh-run"

    def first_option(self) -> int:
        """Where the options start: quillmarsh-run takes the simulation file first."""
        return 1 if self.program == "quillmarsh-run" else 0

    def option(self, name: str) -> str | None:
        """The value the program takes for an option (the last one given), or None."""
        value = None
        for i in range(self.first_option(), len(self.args) - 1, 2):
            if self.args[i] == name:
                value = self.args[i + 1]
        return value

    def has_option(self, name: str) -> bool:
        return self.option(name) is not None

    def log_name(self) -> str | None:
        """The log the program writes, or None (none named, or the name of an input)."""
        if self.program == "quillmarsh-run":
            return RUN_OUTPUTS["--log"]
        log = self.option("-l")
        inputs = [os.path.normpath(name) for name in (self.option("-i"), self.option("-p"))
                  if name is not None]
        return None if log is None or os.path.normpath(log) in inputs else log


def example(name: str) -> Scenario:
    files = [ROOT / "examples" / f"{name}.txt"]
    args = ["-i", f"{name}.txt", "-l", "log.csv"]
    trace = ROOT / "examples" / f"{name}_pathloss.txt"
    if trace.is_file():
        files.append(trace)
        args += ["-p", trace.name]
    return Scenario(name, files, args)


def scenario_file(name: str, trace: bool = False) -> Scenario:
    folder = ROOT / "tests" / "fault" / "scenarios"
    files = [folder / f"{name}.txt"]
    args = ["-i", f"{name}.txt", "-l", "log.csv"]
    if trace:
        files.append(folder / f"{name}_pathloss.txt")
        args += ["-p", f"{name}_pathloss.txt"]
    return Scenario(name, files, args)


def e2e_case(folder: Path) -> Scenario:
    files = [p for p in sorted(folder.iterdir())
             if p.name != "args" and not p.name.startswith("expected_")]
    args = (folder / "args").read_text().split("\n")
    if args and args[-1] == "":
        args.pop()
    return Scenario("e2e/" + folder.name, files, args)


# End-to-end cases that repeat an example.
E2E_REPEATS = {"run_example_chain", "run_example_link_flap", "run_example_mobile"}


def all_scenarios() -> list[Scenario]:
    scenarios = [example(p.stem) for p in sorted((ROOT / "examples").glob("*.txt"))
                 if not p.stem.endswith("_pathloss")]
    scenarios += [
        scenario_file("moving_collisions"),
        scenario_file("path_loss_small", trace=True),
    ]
    # The long mobile run of the end-to-end tests, cut short: many collisions and route searches.
    scenarios.append(Scenario("mobile_long_10s", [ROOT / "tests" / "e2e" / "long" / "mobile_long.txt"],
                              ["-i", "mobile_long.txt", "-l", "log.csv"], end_time="10"))
    for args_file in sorted((ROOT / "tests" / "e2e" / "cases").glob("*/args")):
        folder = args_file.parent
        if folder.name not in E2E_REPEATS:
            scenarios.append(e2e_case(folder))
    return scenarios


# quillmarsh-run writes every output it has, under these names.
RUN_OUTPUTS = {"--log": "log.csv", "--summary": "summary.json", "--items": "items.csv",
               "--events": "events.csv"}
RUN_MESSAGE = "quillmarsh-run: "


def run_tool_scenarios() -> list[Scenario]:
    """The examples and the two small scenarios, run by quillmarsh-run with every output."""
    console = [example(p.stem) for p in sorted((ROOT / "examples").glob("*.txt"))
               if not p.stem.endswith("_pathloss")]
    console += [scenario_file("moving_collisions"), scenario_file("path_loss_small", trace=True)]
    scenarios = []
    for c in console:
        args = [c.option("-i")]
        if c.has_option("-p"):
            args += ["--path-loss", c.option("-p")]
        for option, name in RUN_OUTPUTS.items():
            args += [option, name]
        args += ["--progress", "never"]
        scenarios.append(Scenario("run/" + c.name, c.files, args, c.end_time, "quillmarsh-run"))
    return scenarios


@dataclasses.dataclass
class Outcome:
    status: int
    stdout: str
    stderr: str
    log: str | None            # None: no log file was written
    files: dict[str, str]      # every file the run left in its folder, its log included
    counts: dict[str, int]     # the hook's report; empty when it wrote none
    sanitizer: list[str]       # lines of the sanitizer reports that are findings


def run_once(binary: Path, scenario: Scenario, scratch: Path, fail_at: int | None,
             mode: str) -> Outcome:
    work = Path(tempfile.mkdtemp(dir=scratch))
    try:
        for f in scenario.files:
            if f.is_dir():
                shutil.copytree(f, work / f.name)
            else:
                shutil.copy(f, work / f.name)
        if scenario.end_time is not None:
            simulation_file = work / scenario.files[0].name
            lines = simulation_file.read_text().split("\n")
            lines[3] = " ".join(lines[3].split()[:-1] + [scenario.end_time])
            simulation_file.write_text("\n".join(lines))
        inputs = {f.name: (work / f.name).read_bytes() for f in scenario.files if f.is_file()}
        env = dict(os.environ)
        env["QUILLMARSH_FAULT_REPORT"] = str(work / "fault-report")
        env.pop("QUILLMARSH_FAIL_AT", None)
        env.pop("QUILLMARSH_FAIL_MODE", None)
        if fail_at is not None:
            env["QUILLMARSH_FAIL_AT"] = str(fail_at)
            env["QUILLMARSH_FAIL_MODE"] = mode
        reports = work / "sanitizer"
        env["ASAN_OPTIONS"] = (f"allocator_may_return_null=1:detect_leaks=1:"
                               f"exitcode={SANITIZER_EXIT}:log_path={reports}")
        env["UBSAN_OPTIONS"] = (f"print_stacktrace=1:halt_on_error=1:exitcode={SANITIZER_EXIT}:"
                                f"log_path={reports}")
        try:
            done = subprocess.run([scenario.program, *scenario.args], executable=binary, cwd=work,
                                  env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_TIMEOUT)
            status, stdout, stderr = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as expired:
            status = -1000
            stdout = expired.stdout or b""
            stderr = (expired.stderr or b"") + f"timed out after {RUN_TIMEOUT} s".encode()
        log_name = scenario.log_name()
        log = None
        if log_name is not None and (work / log_name).is_file():
            log = (work / log_name).read_bytes().decode("latin-1")
        files = {p.name: p.read_bytes().decode("latin-1") for p in work.iterdir()
                 if p.is_file() and p.name not in inputs and p.name != "fault-report"
                 and not p.name.startswith("sanitizer")}
        counts = {}
        report = work / "fault-report"
        if report.is_file():
            for line in report.read_text().splitlines():
                key, value = line.split()
                counts[key] = int(value)
        findings = [f"the run changed its input {name}" for name, text in inputs.items()
                    if (work / name).read_bytes() != text]
        for path in sorted(work.glob("sanitizer*")):
            for line in path.read_text(errors="replace").splitlines():
                if line.strip() and not ALLOWED_SANITIZER_LINE.fullmatch(line):
                    findings.append(line)
        return Outcome(status, stdout.decode("latin-1"), stderr.decode("latin-1"), log, files,
                       counts, findings)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def log_problem(log: str) -> str | None:
    """Why the log is not the header followed by well-formed lines in time order, or None."""
    if not log.startswith(LOG_HEADER):
        return "the log does not start with its header line"
    body = log[len(LOG_HEADER):]
    if body and not body.endswith("\n"):
        return "the log ends inside a line"
    previous = -1.0
    for number, line in enumerate(body.splitlines(), start=2):
        fields = line.split(",")
        if len(fields) != len(LOG_COLUMNS):
            return f"log line {number} has {len(fields)} fields: {line!r}"
        for field, (width, _), pattern in zip(fields, LOG_COLUMNS, LOG_PATTERNS):
            value = field.rstrip(" ")
            if field != value.ljust(width) or not pattern.fullmatch(value):
                return f"log line {number} is malformed: {line!r}"
        time = float(fields[0])
        if time < previous:
            return f"log line {number} goes back in time: {line!r}"
        previous = time
    return None


def console_shape(stdout: str) -> list[str]:
    """The console output with every figure blanked out."""
    shape = []
    for line in stdout.splitlines():
        row = REPORT_ROW.fullmatch(line)
        if row:
            shape.append("row " + row["label"])
        elif FINISH_LINE.fullmatch(line):
            shape.append("finish line")
        else:
            shape.append(line)
    return shape


def judge(outcome: Outcome, normal: Outcome, fail_at: int) -> tuple[str | None, bool]:
    """Why the outcome of a run with allocation fail_at failing is neither the clean run nor
    the out-of-memory error (None when it is one of them), and whether a failure was injected."""
    if outcome.sanitizer:
        return "sanitizer report or changed input:\n      " + "\n      ".join(
            outcome.sanitizer[:12]), True
    if outcome.stderr:
        return f"exit status {outcome.status}, standard error: {outcome.stderr[:600]!r}", True
    if outcome.status not in (0, 1):
        return f"exit status {outcome.status}", True
    if not outcome.counts:
        return "the allocation hook wrote no report", True
    injected = outcome.counts["failures"] > 0
    if same_output(outcome, normal):
        return None, injected
    if not injected:
        return "a run without an injected failure differs from the clean run", False
    if phase_of(fail_at, normal.counts) != "run":
        return load_error_problem(outcome), True
    return run_failure_problem(outcome, normal), True


def same_output(outcome: Outcome, other: Outcome | None) -> bool:
    return other is not None and (outcome.status, outcome.stdout, outcome.log) == (
        other.status, other.stdout, other.log)


def load_error_problem(outcome: Outcome) -> str | None:
    """Why the outcome is not the end of a run that failed for lack of memory while loading or
    preparing."""
    if outcome.status != 1 or outcome.stdout != BANNER + OUT_OF_MEMORY:
        return (f"a failure while loading or preparing gave exit status {outcome.status} and "
                f"{outcome.stdout[len(BANNER):][:300]!r}")
    if outcome.log not in (None, LOG_HEADER):
        return "a run that failed while loading left more than the log's header"
    return None


def run_failure_problem(outcome: Outcome, normal: Outcome) -> str | None:
    """Why the outcome of a failure inside the run is not its out-of-memory error: the console
    output of the clean run up to the finish line and the report with other figures, then
    the error line, exit status 1, and a log as well-formed as the clean run's."""
    if RUNNING not in normal.stdout:
        return "a run that fails without an injected failure got to its steps"
    head = normal.stdout[:normal.stdout.index(RUNNING) + len(RUNNING)]
    rest = outcome.stdout[len(head):]
    if outcome.status != 1 or not outcome.stdout.startswith(head) or not rest.endswith(
            OUT_OF_MEMORY):
        return (f"a failure inside the run gave exit status {outcome.status} and "
                f"{rest[-300:]!r}, not the report and {OUT_OF_MEMORY!r}")
    finished = outcome.stdout[:-len(OUT_OF_MEMORY)]
    # A clean run that ends with an error after its report (a log that could not be written)
    # gives the out-of-memory error in its place.
    expected = re.sub(r"Error occurred: [^\n]*\n\Z", "", normal.stdout)
    if console_shape(finished) != console_shape(expected):
        return f"the output before the error is not the finish line and the report: {rest!r}"
    if (normal.log is None) != (outcome.log is None):
        return "the log is missing" if outcome.log is None else "a log was written"
    return log_problem(outcome.log) if outcome.log is not None else None


def phase_of(fail_at: int, counts: dict[str, int]) -> str:
    """Where the clean run made allocation fail_at: "load" (reading the command line and the
    input files), "name" (the copy of the path loss file name), "prepare" (network_prepare:
    the station resets and the path loss file) or "run" (the steps, the report, the
    teardown)."""
    for phase, before in (("load", "before_path_loss_name"), ("name", "before_prepare"),
                          ("prepare", "before_first_step")):
        if counts[before] < 0 or fail_at <= counts[before]:
            return phase
    return "run"


def same_run_tool_output(outcome: Outcome, other: Outcome | None) -> bool:
    """The same status, console output and files; the summary's wall time may differ."""
    if other is None or (outcome.status, outcome.stdout, outcome.stderr) != (
            other.status, other.stdout, other.stderr):
        return False
    if outcome.files.keys() != other.files.keys():
        return False
    for name, text in outcome.files.items():
        if name == RUN_OUTPUTS["--summary"]:
            if summary_without_wall_time(text) != summary_without_wall_time(other.files[name]):
                return False
        elif text != other.files[name]:
            return False
    return True


def summary_without_wall_time(text: str) -> dict | None:
    try:
        summary = json.loads(text)
    except ValueError:
        return None
    summary.pop("wall_time_s", None)
    return summary


def judge_run_tool(outcome: Outcome, normal: Outcome) -> tuple[str | None, bool]:
    """The same as judge, for quillmarsh-run: the clean run's outputs, or a failure reported on
    standard error with no output file left (exit status 1)."""
    if outcome.sanitizer:
        return "sanitizer report or changed input:\n      " + "\n      ".join(
            outcome.sanitizer[:12]), True
    if outcome.status not in (0, 1):
        return (f"exit status {outcome.status}, standard error: "
                f"{outcome.stderr[-600:]!r}"), True
    if not outcome.counts:
        return "the allocation hook wrote no report", True
    injected = outcome.counts["failures"] > 0
    if same_run_tool_output(outcome, normal):
        return None, injected
    if not injected:
        return "a run without an injected failure differs from the clean run", False
    leftovers = sorted(name for name in outcome.files if ".tmp." in name)
    if leftovers:
        return (f"exit status {outcome.status} left temporary files {leftovers}, standard "
                f"output {outcome.stdout[-200:]!r}, standard error {outcome.stderr[-300:]!r}"), True
    if outcome.status != 1:
        return (f"a run with a failed allocation completed (exit status {outcome.status}) with "
                f"other outputs: standard error {outcome.stderr[-300:]!r}"), True
    return failed_run_tool_problem(outcome), True


def failed_run_tool_problem(outcome: Outcome) -> str | None:
    if outcome.stdout:
        return f"a failed run wrote to standard output: {outcome.stdout[-300:]!r}"
    lines = outcome.stderr.splitlines()
    if not lines or any(not line.startswith(RUN_MESSAGE) for line in lines):
        return f"a failed run gave no message of its own: {outcome.stderr[-300:]!r}"
    if outcome.files:
        return f"a failed run left files {sorted(outcome.files)}"
    return None


SAMPLE_POINTS = 400
SAMPLE_HEAD = 150


def points(counts: dict[str, int], all_points: bool) -> list[int]:
    """The k to try for a scenario whose clean run gave counts, total + 1 (no failure)
    included. A sample also takes the points around the ends of loading and preparing."""
    total = counts["allocations"]
    if all_points or total + 1 <= SAMPLE_POINTS:
        return list(range(1, total + 2))
    count = SAMPLE_POINTS - SAMPLE_HEAD - 1  # from SAMPLE_HEAD + 1 to total, both included
    stride = (total - SAMPLE_HEAD - 1) / (count - 1)
    chosen = set(range(1, SAMPLE_HEAD + 1))
    chosen |= {SAMPLE_HEAD + 1 + round(i * stride) for i in range(count)}
    for marker in ("before_path_loss_name", "before_prepare", "before_first_step"):
        chosen |= {k for k in range(counts[marker] - 1, counts[marker] + 3) if 1 <= k <= total}
    return sorted(chosen) + [total + 1]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", type=Path,
                        help="the quillmarsh-faultinject program: run its scenarios")
    parser.add_argument("--run-binary", type=Path,
                        help="the quillmarsh-run-faultinject program: run the run/ scenarios")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                        help="runs at once (default: the number of processors)")
    parser.add_argument("--scenarios", help="comma-separated names (default: all)")
    parser.add_argument("--all-points", action="store_true",
                        help="every point of every scenario, the large ones included")
    parser.add_argument("--list", action="store_true", help="print the scenario names and exit")
    parser.add_argument("--show", type=int, default=5,
                        help="failing points shown per scenario (default: 5)")
    options = parser.parse_args()

    if options.binary is None and options.run_binary is None and not options.list:
        parser.error("name --binary, --run-binary or both")
    binaries = {}
    for program, path in (("quillmarsh", options.binary), ("quillmarsh-run", options.run_binary)):
        if path is not None:
            if not os.access(path, os.X_OK):
                parser.error(f"not an executable: {path}")
            binaries[program] = path.resolve()
    scenarios = all_scenarios() + run_tool_scenarios()
    if not options.list:
        scenarios = [s for s in scenarios if s.program in binaries]
    if options.list:
        for s in scenarios:
            print(s.name)
        return 0
    if options.scenarios:
        wanted = options.scenarios.split(",")
        unknown = set(wanted) - {s.name for s in scenarios}
        if unknown:
            parser.error("no scenario named " + ", ".join(sorted(unknown)))
        scenarios = [s for s in scenarios if s.name in wanted]

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="quillmarsh-fault.") as scratch_dir, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        scratch = Path(scratch_dir)
        for scenario in scenarios:
            binary = binaries[scenario.program]
            normal = run_once(binary, scenario, scratch, None, "once")
            if normal.sanitizer or normal.stderr or not normal.counts:
                print(f"fault-injection: {scenario.name}: the clean run is not clean: "
                      f"{(normal.sanitizer or [normal.stderr])[0][:300]!r}")
                failed += 1
                continue
            if normal.log is not None and (problem := log_problem(normal.log)):
                print(f"fault-injection: {scenario.name}: the clean run's log: {problem}")
                failed += 1
                continue
            total = normal.counts["allocations"]
            ks = points(normal.counts, options.all_points)
            jobs = {pool.submit(run_once, binary, scenario, scratch, k, mode): (k, mode)
                    for mode in ("once", "from") for k in ks}
            problems = []
            uninjected = set()
            for future in concurrent.futures.as_completed(jobs):
                k, mode = jobs[future]
                if scenario.program == "quillmarsh-run":
                    problem, injected = judge_run_tool(future.result(), normal)
                else:
                    problem, injected = judge(future.result(), normal, k)
                if not injected:
                    uninjected.add((k, mode))
                if problem:
                    problems.append((mode, k, problem))
            for mode in ("once", "from"):
                if (total + 1, mode) not in uninjected:
                    problems.append((mode, total + 1, "the last point still injected a failure"))
            tried = 2 * len(ks)
            failed += len(problems)
            passed += tried - len(problems)
            what = "all points" if len(ks) == total + 1 else f"{len(ks)} of {total + 1} points"
            print(f"fault-injection: {scenario.name}: {total} allocations "
                  f"({normal.counts['before_prepare']} before the run is prepared), {what} "
                  f"once and from: {tried} runs, {len(problems)} failed", flush=True)
            for mode, k, problem in sorted(problems)[:options.show]:
                print(f"    QUILLMARSH_FAIL_AT={k} QUILLMARSH_FAIL_MODE={mode}: {problem}")
    print(f"fault-injection: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
