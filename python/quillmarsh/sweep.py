"""quillmarsh-sweep: parameter studies with quillmarsh-gen and quillmarsh-run, on every local
core or as a Slurm job array.

A study file (TOML) names the generator options, the run options, the --set parameters, the
seeds and an output folder. Every key given a list of values is a dimension of the study; the
runs are the product of the dimensions times the seeds. Each run generates its scenario with
quillmarsh-gen --seed S and runs it with quillmarsh-run --seed S, in a folder of its own:

    OUTPUT/runs/NAME/run.json      the run's values and its two command lines (cwd: the folder)
                    scenario.txt   the generated simulation file (pathloss.txt with a trace)
                    summary.json   quillmarsh-run --summary: complete once it is there
                    stderr.txt     what both programs wrote to standard error
                    failed.txt     only after a failed attempt: which program, which status
                    .lock          locked while a sweep runs the run
    OUTPUT/results.csv             written by collect: one row per complete run

Files appear under their final names only when they are complete, so a run folder never holds
a half-written file under a final name; a run whose summary is complete is never run again.

A study file is data, never code: its strings reach the programs as single arguments, never
through a shell, a control character in any of them is refused, and a job script holds no
string of the study (its arguments are in a JSON file beside it).
"""

import argparse
import concurrent.futures
import csv
import dataclasses
import fcntl
import functools
import hashlib
import io
import itertools
import json
import math
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import tomllib

PROGRAM = "quillmarsh-sweep"
VERSION = "1.1.2"
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

SEED_MAX = 4294967295  # quillmarsh-run takes an unsigned 32-bit seed
NAME_MAX = 200  # longer run names are cut and end in a hash of the whole name
MAX_RUNS = 100000  # the default of --max-runs
STUDY_FILE_MAX = 16 * 1024 * 1024  # a study file is a few lines; anything this big is not one
JSON_FILE_MAX = 64 * 1024 * 1024  # bounds the read of a run's run.json and summary.json
CHECK_ARGS_MAX = 64 * 1024  # bytes of options in one --check call, well under ARG_MAX
TASK_ARGS = "task.args"  # the arguments of the job script's quillmarsh-sweep task
TASK_FORMAT = "quillmarsh-sweep-task"
RUN_FORMAT = "quillmarsh-sweep-run"
SUMMARY_FORMAT = "quillmarsh-run-summary"

SCENARIO = "scenario.txt"
PATH_LOSS = "pathloss.txt"
SUMMARY = "summary.json"
STDERR = "stderr.txt"
FAILED = "failed.txt"
RUN_RECORD = "run.json"
LOCK = ".lock"  # held by the sweep that runs the run
RESULTS = "results.csv"
# Parts of the names of files that a sweep or the programs write and rename once complete, and
# of the partial outputs of an interrupted quillmarsh-run: what an earlier attempt left behind.
STALE_MARKS = (".tmp", ".interrupted.")
# Statuses of a program stopped by SIGHUP, SIGINT or SIGTERM, as it exits (128 + the signal)
# or as it is reported when the signal killed it.
INTERRUPT_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
INTERRUPTED_STATUSES = {128 + s for s in INTERRUPT_SIGNALS} | {-s for s in INTERRUPT_SIGNALS}

TOP_KEYS = ("name", "output", "seeds", "generator", "run", "set", "slurm")

# Generator options the sweep sets itself, with what to write instead.
GEN_MANAGED = {
    "output": "each run writes its own scenario.txt",
    "seed": "give the seeds with the top-level key 'seeds'",
    "help": "not an option for a study",
    "version": "not an option for a study",
    "list-options": "not an option for a study",
    "check": "not an option for a study",
}
# quillmarsh-run options the sweep sets itself.
RUN_MANAGED = {
    "seed": "give the seeds with the top-level key 'seeds'",
    "set": "give the parameters in the [set] table",
    "summary": "every run writes its own summary.json",
    "progress": "the sweep shows its own progress",
    "quiet": "runs are always quiet",
    "help": "not an option for a study",
    "version": "not an option for a study",
    "list-parameters": "not an option for a study",
    "check": "not an option for a study",
}
# quillmarsh-run options that write a file: true writes it into the run folder under this name.
RUN_OUTPUTS = {"log": "log.csv", "items": "items.csv", "events": "events.csv"}
RUN_INPUTS = ("path-loss",)  # file names, relative to the study file's folder

# Summary entries that are not figures of the run: what the file is, and the inputs and
# parameters that the table shows in columns of their own.
SUMMARY_NOT_FIGURES = ("format", "format_version", "program", "version", "status", "seed",
                       "inputs", "set", "parameters")

SLURM_KEYS = {
    # key: (pattern a value must match, what it means)
    "partition": (r"[A-Za-z0-9_.,-]+", "a partition name"),
    "account": (r"[A-Za-z0-9_.-]+", "an account name"),
    "time": (r"[0-9]+(-[0-9]+)?(:[0-9]+){0,2}", "a time limit such as 30, 2:00:00 or 1-12"),
    "mem": (r"[0-9]+[KMGT]?", "a memory size such as 500M or 2G"),
    "throttle": (None, "the largest number of tasks running at once"),
    "runs-per-task": (None, "the number of runs each task of the array does"),
    # Where the compute nodes find the programs, when not under the paths found here.
    "sweep": ("path", "an absolute path of quillmarsh-sweep on the compute nodes"),
    "gen": ("path", "an absolute path of quillmarsh-gen on the compute nodes"),
    "run": ("path", "an absolute path of quillmarsh-run on the compute nodes"),
}


class StudyError(Exception):
    """A problem with the study file or the command line; nothing has run."""


class Interrupted(Exception):
    pass


def fail(message):
    raise StudyError(message)


CONTROL = re.compile(r"[\x00-\x1f\x7f]")  # C0 and DEL: what could end a line or a string


def escaped(text):
    """Text with every control character written as an escape (\\n, \\x00), so that a message
    that quotes it stays one line."""
    return CONTROL.sub(lambda m: repr(m.group())[1:-1], text)


def control_character(text):
    """The first control character of text as U+XXXX, or None."""
    match = CONTROL.search(text)
    return None if match is None else f"U+{ord(match.group()):04X}"


def key_path(prefix, key):
    return f"{prefix}.{key}" if prefix else key


def refuse_control_characters(data):
    """Refuses a control character in any key or string of the study, naming where: nothing
    of a study may end a line or a string on its way to a program, a file or a script."""
    stack = [("", data)]
    while stack:
        where, value = stack.pop()
        if isinstance(value, dict):
            for key in value:
                found = control_character(key)
                if found:
                    fail(f"{escaped(key_path(where, key))}: the key holds control character "
                         f"{found}")
            stack.extend((key_path(where, key), value[key]) for key in reversed(list(value)))
        elif isinstance(value, list):
            stack.extend((where, item) for item in reversed(value))
        elif isinstance(value, str):
            found = control_character(value)
            if found:
                fail(f"{where}: the value holds control character {found}")


def read_bounded(path, limit, what):
    """A regular file's bytes, at most limit of them: opened without blocking, so that a FIFO
    or a device is refused instead of waited on or read without end."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        fail(f"cannot read {what} '{path}': {e.strerror}")
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            fail(f"cannot read {what} '{path}': not a regular file")
        try:
            data = f.read(limit + 1)
        except OSError as e:
            fail(f"cannot read {what} '{path}': {e.strerror}")
    if len(data) > limit:
        fail(f"cannot read {what} '{path}': larger than {limit} bytes")
    return data


# ---- the tools -----------------------------------------------------------------------------

def find_tool(name, given, env_name):
    """The program to run: the option, the environment variable, the program beside this
    script (the installed layout and the build folder), then PATH."""
    if given:
        path = given
    elif os.environ.get(env_name):
        path = os.environ[env_name]
    else:
        here = os.path.dirname(os.path.realpath(sys.argv[0]))
        beside = os.path.join(here, name)
        path = beside if os.access(beside, os.X_OK) else shutil.which(name)
        if path is None:
            fail(f"cannot find {name}: not beside {PROGRAM} nor on PATH; "
                 f"name it with --{name.split('-')[-1]} or {env_name}")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        fail(f"{name} '{path}' is not an executable file")
    return os.path.abspath(path)


def tool_output(path, *args):
    try:
        done = subprocess.run([path, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)
    except OSError as e:
        fail(f"cannot run '{path}': {e.strerror}")
    except subprocess.TimeoutExpired:
        fail(f"'{path} {' '.join(args)}' did not answer within a minute")
    if done.returncode != 0:
        fail(f"'{path} {' '.join(args)}' failed with status {done.returncode}: "
             f"{done.stderr.strip()}")
    return done.stdout


class OptionSpec:
    """What one option of a tool takes: kind is flag, path, seed, int, real, choice or text."""

    def __init__(self, kind, low=None, high=None, low_exclusive=False, choices=()):
        self.kind = kind
        self.low = low
        self.high = high
        self.low_exclusive = low_exclusive
        self.choices = choices


def listed_number(text, kind):
    """A bound as a listing writes it: digits, or any form of a double ("2e+09")."""
    if kind == "real":
        return float(text)
    try:
        return int(text)
    except ValueError:
        return int(float(text))


def listed_options(text):
    """The options of a listing such as quillmarsh-gen --list-options prints it: lines of
    NAME TYPE and, by TYPE, LOW HIGH DEFAULT (int, seed, real; LOW may start with '>',
    which excludes the bound) or NAMES DEFAULT (choice, the names joined by '|')."""
    options = {}
    for line in text.splitlines():
        words = line.split()
        if len(words) < 2:
            continue
        name, kind = words[0], words[1]
        if kind in ("int", "seed", "real") and len(words) >= 4:
            options[name] = OptionSpec(kind, listed_number(words[2].lstrip(">"), kind),
                                       listed_number(words[3], kind), words[2].startswith(">"))
        elif kind == "choice" and len(words) >= 3:
            options[name] = OptionSpec(kind, choices=tuple(words[2].split("|")))
        else:
            options[name] = OptionSpec(kind)
    return options


def generator_options(gen):
    """The generator's options, from the generator itself."""
    options = listed_options(tool_output(gen, "--list-options"))
    if "stations" not in options:
        fail(f"'{gen} --list-options' lists no options; is it quillmarsh-gen?")
    return options


# An option line of the help text: "  -s, --seed N   ..." takes a value, "  -q, --quiet   ..." not.
HELP_OPTION = re.compile(r"^\s+(?:-[A-Za-z], )?--([a-z][a-z0-9-]*)( [^ ]|=)?")


def help_options(path):
    """The options of a program's --help: 'text' for those that take a value, 'flag' for the
    others."""
    options = {}
    for line in tool_output(path, "--help").splitlines():
        match = HELP_OPTION.match(line)
        if match:
            options[match.group(1)] = OptionSpec("text" if match.group(2) else "flag")
    return options


def run_options(run):
    """quillmarsh-run's options from its --help; the file options by what they do."""
    options = help_options(run)
    if "summary" not in options:
        fail(f"'{run} --help' shows no --summary option; is it quillmarsh-run?")
    for name in RUN_OUTPUTS:
        if name in options:
            options[name] = OptionSpec("output")
    for name in RUN_INPUTS:
        if name in options:
            options[name] = OptionSpec("path")
    return options


def run_parameters(run):
    """The header parameters that quillmarsh-run takes with --set, from quillmarsh-run
    --list-parameters: the same kind of listing, with the values in file form."""
    parameters = listed_options(tool_output(run, "--list-parameters"))
    if not parameters:
        fail(f"'{run} --list-parameters' lists no parameters")
    return parameters


class Tools:
    def __init__(self, args):
        self.gen = find_tool("quillmarsh-gen", args.gen, "QUILLMARSH_GEN")
        self.run = find_tool("quillmarsh-run", args.run, "QUILLMARSH_RUN")
        self.gen_options = generator_options(self.gen)
        self.run_options = run_options(self.run)
        self.parameters = run_parameters(self.run)
        # --check parses and checks options as a run would, writing nothing; a build without
        # it leaves the values to the checks of the listings alone.
        self.gen_checks = "check" in self.gen_options or "check" in help_options(self.gen)
        self.run_checks = "check" in self.run_options


def checked_by_tool(path, program, groups):
    """Has the program check every value with --check, as repeated options: groups are the
    study's keys in file order, each with the options of its values. The first line of the
    program's complaint is reported under the key that it names first (as --KEY, or KEY= for
    a --set), else under the first key whose options, added to those of the keys before it,
    make the check fail.

    Each check sees the last occurrence of every option, which is a point of the study, so the
    checks of options against each other refuse only a study that holds a run that would fail.
    When the options are too long for one command line, each key's values are checked in parts
    of their own, and the last values of all the keys together."""
    size = sum(len(a) + 1 for _, options in groups for a in options)
    if size <= CHECK_ARGS_MAX:
        calls = [groups]
    else:
        calls = []
        for key, options in groups:
            part, part_size = [], 0
            for i in range(0, len(options), 2):
                pair = options[i:i + 2]
                part_size += sum(len(a) + 1 for a in pair)
                part += pair
                if part_size > CHECK_ARGS_MAX:
                    calls.append([(key, part)])
                    part, part_size = [], 0
            if part:
                calls.append([(key, part)])
        calls.append([(key, options[-2:]) for key, options in groups])
    for call in calls:
        complaint = tool_complaint(path, program, call)
        if complaint is None:
            continue
        named = []
        for key, _ in call:
            section, name = key.split(".", 1)
            word = (f"(?<!\\w){re.escape(name)}=" if section == "set" else
                    f"--{re.escape(name)}(?![\\w-])")
            match = re.search(word, complaint)
            if match:
                named.append((match.start(), key))
        if named:
            fail(f"{min(named)[1]}: {complaint}")
        for n in range(1, len(call)):
            first = tool_complaint(path, program, call[:n])
            if first is not None:
                fail(f"{call[n - 1][0]}: {first}")
        fail(f"{call[-1][0]}: {complaint}")


def tool_complaint(path, program, groups):
    """None when PROGRAM --check takes the options of groups, else the first line it wrote."""
    argv = [path, "--check"] + [a for _, options in groups for a in options]
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except OSError as e:
        fail(f"cannot run '{path}': {e.strerror}")
    except subprocess.TimeoutExpired:
        fail(f"'{path} --check' did not answer within a minute")
    if done.returncode == 0:
        return None
    lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
    return escaped(lines[0]) if lines else f"{program} --check exited with status {done.returncode}"


# ---- the study -----------------------------------------------------------------------------

def value_text(value):
    """A value as the tools get it on their command lines."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def type_name(value):
    return {bool: "a boolean", int: "an integer", float: "a number", str: "a string",
            list: "a list", dict: "a table"}.get(type(value), type(value).__name__)


def check_value(key, value, info, tool_name):
    """Refuses a value that the option cannot take, naming the key."""
    kind = info.kind
    if isinstance(value, (list, dict)):
        fail(f"{key}: {type_name(value)} is not a value")
    if isinstance(value, float) and not math.isfinite(value):
        fail(f"{key}: {value!r} is not a value")
    if kind in ("int", "seed"):
        if isinstance(value, bool) or not isinstance(value, int):
            fail(f"{key}: expects an integer, not {type_name(value)} ({value_text(value)})")
    elif kind == "real":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fail(f"{key}: expects a number, not {type_name(value)} ({value_text(value)})")
    elif kind == "choice":
        if not isinstance(value, str) or value not in info.choices:
            fail(f"{key}: expects one of {', '.join(repr(c) for c in info.choices)}, "
                 f"not {value_text(value)!r}")
    elif kind in ("flag", "output"):
        if not isinstance(value, bool):
            fail(f"{key}: expects true or false, not {type_name(value)}")
    elif kind == "path":
        if not isinstance(value, str) or value == "":
            fail(f"{key}: expects a file name, not {type_name(value)}")
    elif kind == "text":
        if isinstance(value, bool):
            fail(f"{key}: expects a value, not a boolean")
    if kind in ("int", "seed", "real") and info.low is not None:
        too_low = value <= info.low if info.low_exclusive else value < info.low
        if too_low or value > info.high:
            low = f"greater than {info.low:g}" if info.low_exclusive else f"from {info.low:g}"
            fail(f"{key}: {tool_name} takes a value {low} to {info.high:g}, not {value}")
    if any(ord(c) < 32 or ord(c) == 127 for c in value_text(value)):
        fail(f"{key}: the value holds control characters")


def values_of(key, raw):
    """A key's values: a list gives the study a dimension, anything else is one fixed value."""
    if isinstance(raw, list):
        if not raw:
            fail(f"{key}: an empty list gives no runs")
        texts = [value_text(v) for v in raw]
        if len(set(texts)) != len(texts):
            fail(f"{key}: the list holds the same value twice")
        return raw, True
    return [raw], False


class Dimension:
    def __init__(self, section, key, kind, values, varied):
        self.section = section  # generator, run or set
        self.key = key
        self.kind = kind  # the OptionSpec kind of the option or parameter
        self.values = values
        self.varied = varied
        self.column = key  # its column in results.csv; see name_columns


def name_columns(dimensions):
    """A varied key's column in results.csv is its name (stations, retry_limit), or
    section.name (generator.end-time, run.end-time) when two varied keys share the name."""
    varied = [d for d in dimensions if d.varied]
    for d in varied:
        if sum(1 for other in varied if other.key == d.key) > 1:
            d.column = f"{d.section}.{d.key}"


@dataclasses.dataclass
class Study:
    path: str  # absolute
    folder: str  # the study file's folder: relative names in it start there
    sha256: str  # of the file's bytes, so that a job array can tell it was not changed
    name: str
    output: str = ""
    seeds: list = dataclasses.field(default_factory=list)
    dimensions: list = dataclasses.field(default_factory=list)  # of Dimension, in file order
    slurm: dict = dataclasses.field(default_factory=dict)
    count: int = 0  # of runs: the product of the dimensions' sizes times the seeds


def read_table(data, key):
    table = data.get(key, {})
    if not isinstance(table, dict):
        fail(f"{key}: expects a table ([{key}]), not {type_name(table)}")
    return table


def load_study(path, tools, args):
    """Reads and checks the whole study file before anything runs; a StudyError names the
    file and the key. args gives --output and --max-runs."""
    raw = read_bounded(path, STUDY_FILE_MAX, "the study file")
    try:
        return check_study(path, raw, tools, args.output, args.max_runs)
    except StudyError as e:
        raise StudyError(f"{path}: {e}") from None


def parse_toml(raw):
    try:
        return tomllib.loads(raw.decode("utf-8"))
    except RecursionError:
        fail("not a valid study file: its lists or tables are nested too deeply")
    except MemoryError:
        fail("not a valid study file: too large to read")
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as e:
        fail(f"not a valid study file: {escaped(str(e))}")
    except Exception as e:  # the reader's own faults on strange input, said in one line
        fail(f"not a valid study file: {type(e).__name__}: {escaped(str(e))}")


def check_study(path, raw, tools, output_override, max_runs):
    data = parse_toml(raw)
    refuse_control_characters(data)
    for key in data:
        if key not in TOP_KEYS:
            fail(f"{key}: unknown key (a study has {', '.join(TOP_KEYS)})")
    name = data.get("name", os.path.splitext(os.path.basename(path))[0])
    if not isinstance(name, str):
        fail(f"name: expects a string, not {type_name(name)}")
    study = Study(path=os.path.abspath(path), folder=os.path.dirname(os.path.abspath(path)),
                  sha256=hashlib.sha256(raw).hexdigest(), name=name)
    study.output = read_output(data, study, output_override)
    study.seeds = read_seeds(data)
    study.dimensions = (generator_dimensions(read_table(data, "generator"), tools) +
                        run_dimensions(read_table(data, "run"), tools, study.folder) +
                        set_dimensions(read_table(data, "set"), tools))
    generated_trace = any(d.section == "generator" and d.key == "path-loss" and any(d.values)
                          for d in study.dimensions)
    if generated_trace and "path-loss" in read_table(data, "run"):
        fail("run.path-loss: the generator writes each run's trace (generator.path-loss)")
    study.slurm = read_slurm(read_table(data, "slurm"))
    refuse_results_over_inputs(study)
    study.count = math.prod(len(d.values) for d in study.dimensions) * len(study.seeds)
    if study.count > max_runs:
        sizes = " x ".join([str(len(d.values)) for d in study.dimensions if d.varied] +
                           [f"{len(study.seeds)} seed(s)"])
        fail(f"the study has {study.count} runs ({sizes}), more than the limit of {max_runs}; "
             "give --max-runs N to allow more")
    check_with_tools(study, tools)
    name_columns(study.dimensions)
    refuse_shared_cut_names(study)
    return study


def refuse_output(key, output, why):
    fail(f"{key}: '{escaped(output)}' {why}")


def read_output(data, study, output_override):
    """The output folder, absolute; refused when it is not a folder the sweep may fill."""
    if output_override is not None:
        key = "--output"
        if output_override == "":
            fail("--output: expects a folder name, not an empty string")
        found = control_character(output_override)
        if found:
            fail(f"--output: the value holds control character {found}")
        output = os.path.abspath(output_override)
    else:
        key = "output"
        if "output" not in data:
            fail("output: missing: the study needs an output folder (or give --output)")
        if not isinstance(data["output"], str) or data["output"] == "":
            fail(f"output: expects a folder name, not {type_name(data['output'])}")
        output = os.path.normpath(os.path.join(study.folder, data["output"]))
    real = os.path.realpath(output)
    if real == "/":
        refuse_output(key, output, "is the root folder; name a folder of the study's own")
    for system in ("/proc", "/sys"):
        if real == system or real.startswith(system + "/"):
            refuse_output(key, output, f"is under {system}, which is not for files")
    if os.path.lexists(output) and os.path.exists(study.path) and \
            os.path.samefile(output, study.path):
        refuse_output(key, output, "is the study file")
    if os.path.lexists(output) and not os.path.isdir(output):
        refuse_output(key, output, "exists and is not a folder")
    above = os.path.dirname(output)
    while not os.path.lexists(above):
        above = os.path.dirname(above)
    if not os.path.isdir(above):
        refuse_output(key, output, f"cannot be made: '{escaped(above)}' is not a folder")
    return output


def refuse_results_over_inputs(study):
    """collect writes OUTPUT/results.csv: never over the study file nor a run's input."""
    results = os.path.join(study.output, RESULTS)
    inputs = [("the study file", study.path)]
    for d in study.dimensions:
        if d.kind == "path":
            inputs += [(f"{d.section}.{d.key}", os.path.join(study.folder, v)) for v in d.values]
    for what, path in inputs:
        same = os.path.realpath(path) == os.path.realpath(results)
        if not same and os.path.exists(path) and os.path.exists(results):
            same = os.path.samefile(path, results)
        if same:
            fail(f"output: {RESULTS} in '{escaped(study.output)}' would be written over "
                 f"{what} '{escaped(path)}'; give the study another output folder")


def check_with_tools(study, tools):
    """The values, checked by the programs themselves as a run would check them."""
    gen_groups, run_groups = [], []
    for d in study.dimensions:
        full = f"{d.section}.{d.key}"
        if d.section == "generator" and d.key == "path-loss":
            if any(d.values):  # the trace's own checks, such as its size
                gen_groups.append((full, ["--path-loss", PATH_LOSS]))
        elif d.section == "generator":
            gen_groups.append((full, [a for v in d.values for a in (f"--{d.key}",
                                                                    value_text(v))]))
        elif d.section == "run" and d.kind == "text":
            run_groups.append((full, [a for v in d.values for a in (f"--{d.key}",
                                                                    value_text(v))]))
        elif d.section == "run" and d.kind == "flag" and any(d.values):
            run_groups.append((full, [f"--{d.key}"]))
        elif d.section == "set":
            run_groups.append((full, [a for v in d.values for a in
                                      ("--set", f"{d.key}={value_text(v)}")]))
    if tools.gen_checks and gen_groups:
        checked_by_tool(tools.gen, "quillmarsh-gen", gen_groups)
    if tools.run_checks and run_groups:
        checked_by_tool(tools.run, "quillmarsh-run", run_groups)


def read_seeds(data):
    """The seeds: a count N gives 1 to N."""
    seeds = data.get("seeds", 1)
    if isinstance(seeds, bool) or not isinstance(seeds, (int, list)):
        fail(f"seeds: expects a count or a list of seeds, not {type_name(seeds)}")
    if isinstance(seeds, int):
        if not 1 <= seeds <= 100000:
            fail(f"seeds: a count from 1 to 100000, not {seeds}")
        return range(1, seeds + 1)
    if not seeds:
        fail("seeds: an empty list gives no runs")
    for s in seeds:
        if isinstance(s, bool) or not isinstance(s, int) or not 0 <= s <= SEED_MAX:
            fail(f"seeds: each seed is an integer from 0 to {SEED_MAX}, not {value_text(s)}")
    if len(set(seeds)) != len(seeds):
        fail("seeds: the list holds the same seed twice")
    return seeds


def generator_dimensions(table, tools):
    dimensions = []
    for key, raw_value in table.items():
        full = f"generator.{key}"
        if key in GEN_MANAGED:
            fail(f"{full}: set by {PROGRAM}: {GEN_MANAGED[key]}")
        info = tools.gen_options.get(key)
        if info is None:
            fail(f"{full}: quillmarsh-gen has no option --{key}")
        if key == "path-loss":
            info = OptionSpec("flag")  # true: the generator writes a trace for the run
        values, varied = values_of(full, raw_value)
        for v in values:
            check_value(full, v, info, "quillmarsh-gen")
        dimensions.append(Dimension("generator", key, info.kind, values, varied))
    return dimensions


def run_dimensions(table, tools, folder):
    dimensions = []
    for key, raw_value in table.items():
        full = f"run.{key}"
        if key in RUN_MANAGED:
            fail(f"{full}: set by {PROGRAM}: {RUN_MANAGED[key]}")
        info = tools.run_options.get(key)
        if info is None:
            fail(f"{full}: quillmarsh-run has no option --{key}")
        values, varied = values_of(full, raw_value)
        for v in values:
            check_value(full, v, info, "quillmarsh-run")
            if info.kind == "path" and not os.path.isfile(os.path.join(folder, v)):
                fail(f"{full}: no file '{v}' (names are relative to the study file's folder)")
        dimensions.append(Dimension("run", key, info.kind, values, varied))
    return dimensions


def set_dimensions(table, tools):
    dimensions = []
    for key, raw_value in table.items():
        full = f"set.{key}"
        info = tools.parameters.get(key)
        if info is None:
            fail(f"{full}: quillmarsh-run has no parameter '{key}' for --set (it has "
                 f"{', '.join(sorted(tools.parameters))})")
        values, varied = values_of(full, raw_value)
        for v in values:
            if isinstance(v, str):  # the text as the simulation file would hold it
                if not re.fullmatch(r"[0-9eE.+-]+", v):
                    fail(f"{full}: expects a number, not {v!r}")
            else:
                check_value(full, v, info, "quillmarsh-run")
        dimensions.append(Dimension("set", key, info.kind, values, varied))
    return dimensions


def read_slurm(table):
    for key in table:
        if key not in SLURM_KEYS:
            fail(f"slurm.{key}: unknown key (the [slurm] table has {', '.join(SLURM_KEYS)})")
    return {key: slurm_value(f"slurm.{key}", key, value) for key, value in table.items()}


def slurm_value(full, key, value):
    """A [slurm] value or the same option given on the command line, checked."""
    pattern, meaning = SLURM_KEYS[key]
    if pattern == "path":
        if not isinstance(value, str) or not os.path.isabs(value):
            fail(f"{full}: expects {meaning}, not {value_text(value)!r}")
        return value
    if pattern is None:
        if isinstance(value, bool) or not isinstance(value, int) or value < 1:
            fail(f"{full}: expects a positive integer, {meaning}, not {value_text(value)}")
        return value
    if isinstance(value, int) and not isinstance(value, bool) and key in ("time", "mem"):
        value = str(value)
    if not isinstance(value, str) or not re.fullmatch(pattern, value):
        fail(f"{full}: expects {meaning}, not {value_text(value)!r}")
    return value


# ---- the runs ------------------------------------------------------------------------------

@functools.lru_cache(maxsize=None)  # each value of a study is in many names
def name_part(text, keep="+-"):
    """Text that is safe as a piece of a file name and tells different texts apart: every
    character but letters, digits, those in keep and a lone '.' becomes %XX (its UTF-8
    bytes), so no '/', no '..' and no control character survives."""
    out = []
    for i, c in enumerate(text):
        lone_dot = c == "." and text[i - 1:i] != "." and text[i + 1:i + 2] != "."
        if (c.isascii() and c.isalnum()) or c in keep or lone_dot:
            out.append(c)
        else:
            out.extend(f"%{b:02X}" for b in c.encode("utf-8"))
    return "".join(out)


def full_run_name(pairs, seed):
    """A run's folder name from its varied values and its seed, e.g.
    stations=20_retry_limit=3_seed=1, before it is cut to NAME_MAX.

    Different runs get different names by construction: every run of a study names the same
    keys in the same order, a key never holds '=' and a value never holds '_' or '=' (they
    become %3D and %5F), so the name splits back into the same values; name_part is one to
    one ('%' itself becomes %25); the values of one key differ as texts and the seeds differ."""
    name = "_".join(f"{name_part(k, '+-_')}={name_part(v)}" for k, v in pairs)
    return f"{name}_seed={seed}" if name else f"seed={seed}"


def run_name(pairs, seed):
    """The full name, or, when longer than NAME_MAX, its start and '~' and a hash of the
    whole name: no uncut name holds a '~' (name_part writes it %7E), so only two cut names
    could ever be the same, when their starts and hashes are (see refuse_shared_cut_names)."""
    name = full_run_name(pairs, seed)
    if len(name) > NAME_MAX:
        digest = hashlib.sha256(name.encode("utf-8")).hexdigest()[:16]
        name = f"{name[:NAME_MAX - 17]}~{digest}"
    return name


@dataclasses.dataclass
class Run:
    name: str
    seed: int
    values: list  # (column, value text) of each varied key
    gen_args: list  # the command lines as run in the run folder, program name first
    run_args: list
    outputs: list  # what the generator writes, under these names once complete
    folder: str


def study_points(study):
    """The points of the grid, a value for every key, as an iterator over the product of the
    dimensions in the order of the file (generator, run, set)."""
    return itertools.product(*[[(d, v) for v in d.values] for d in study.dimensions])


def study_run_names(study):
    """Each point, seed and run name of the study, one after the other, without the rest of
    the run."""
    for point in study_points(study):
        pairs = [(d.key, value_text(v)) for d, v in point if d.varied]
        for seed in study.seeds:
            yield point, seed, run_name(pairs, seed)


def study_runs(study):
    """Every run of the study, one after the other: each point with every seed."""
    for point in study_points(study):
        for seed in study.seeds:
            yield make_run(study, point, seed)


def refuse_shared_cut_names(study):
    """Two runs could share a folder only when both names are cut and end in the same 64-bit
    hash: checked when the longest name can pass NAME_MAX, over a hash of each cut name (a
    number, not the name, so that the check stays small for a large study)."""
    varied = [d for d in study.dimensions if d.varied]
    longest = sum(len(name_part(d.key, "+-_")) + 2 +
                  max(len(name_part(value_text(v))) for v in d.values) for d in varied)
    longest += len("seed=") + len(str(max(study.seeds)))
    if longest <= NAME_MAX:
        return
    seen = set()
    for _, _, name in study_run_names(study):
        if len(name) < NAME_MAX or name[NAME_MAX - 17] != "~":
            continue
        number = int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "big")
        if number in seen:
            fail(f"two runs would share the folder name '{name}'; shorten the values or the "
                 "keys")
        seen.add(number)


def make_run(study, point, seed):
    """The run of one point of the grid (a value for every key) with one seed."""
    gen = ["quillmarsh-gen", "--seed", str(seed), "--output", SCENARIO + ".tmp"]
    run = ["quillmarsh-run", SCENARIO, "--seed", str(seed), "--summary", SUMMARY, "--quiet",
           "--progress", "never"]
    for d, v in point:
        if d.section == "generator":
            if d.key == "path-loss":
                if v:
                    gen += ["--path-loss", PATH_LOSS + ".tmp"]
                    run += ["--path-loss", PATH_LOSS]
            else:
                gen += [f"--{d.key}", value_text(v)]
        elif d.section == "run":
            if d.kind == "output":
                if v:
                    run += [f"--{d.key}", RUN_OUTPUTS[d.key]]
            elif d.kind == "flag":
                if v:
                    run.append(f"--{d.key}")
            elif d.kind == "path":
                run += [f"--{d.key}", os.path.normpath(os.path.join(study.folder, v))]
            else:
                run += [f"--{d.key}", value_text(v)]
        else:
            run += ["--set", f"{d.key}={value_text(v)}"]
    name = run_name([(d.key, value_text(v)) for d, v in point if d.varied], seed)
    return Run(name=name, seed=seed,
               values=[(d.column, value_text(v)) for d, v in point if d.varied],
               gen_args=gen, run_args=run,
               outputs=[SCENARIO] + ([PATH_LOSS] if "--path-loss" in gen else []),
               folder=os.path.join(study.output, "runs", name))


def run_record(r):
    """What run.json holds: enough to tell whether a folder belongs to this run, and the two
    commands to repeat it by hand in the run folder."""
    return {"format": RUN_FORMAT, "format_version": 1, "name": r.name, "seed": r.seed,
            "values": dict(r.values), "generator": r.gen_args, "run": r.run_args}


def read_json(path, **options):
    """A JSON file of a run folder, or None when it is absent, not a regular file, too large
    or not JSON."""
    try:
        return json.loads(read_bounded(path, JSON_FILE_MAX, "the file"), **options)
    except (StudyError, ValueError, RecursionError):
        return None


def summary_complete(path):
    summary = read_json(path)
    return (isinstance(summary, dict) and summary.get("format") == SUMMARY_FORMAT and
            summary.get("status") == "complete")


def run_state(r):
    """complete, failed, missing (never tried or stopped part-way), or foreign (the folder
    holds a run made with other options)."""
    if not os.path.isdir(r.folder):
        return "missing"
    record = read_json(os.path.join(r.folder, RUN_RECORD))
    if record is not None and record != run_record(r):
        return "foreign"
    if summary_complete(os.path.join(r.folder, SUMMARY)):
        return "complete" if record is not None else "foreign"
    if os.path.exists(os.path.join(r.folder, FAILED)):
        return "failed"
    return "missing"


def refuse_foreign(runs):
    foreign = [r for r in runs if run_state(r) == "foreign"]
    if foreign:
        fail(f"{len(foreign)} run folder(s) hold runs made with other options than the study "
             f"now gives, e.g. '{foreign[0].folder}'; give the study another output folder "
             f"or remove the old runs")


def write_atomically(path, text):
    tmp = f"{path}.tmp.{os.getpid()}.{threading.get_ident()}"  # no other writer has this name
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


def remove_if_present(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class Runner:
    """Runs one run after the other on one worker; several workers share one Runner."""

    def __init__(self, tools):
        self.tools = tools
        self.lock = threading.Lock()
        self.children = set()
        self.stopping = False

    def stop(self):
        with self.lock:
            self.stopping = True
            for child in self.children:
                try:
                    child.terminate()
                except OSError:
                    pass

    def _call(self, argv, folder, stderr, lock):
        with self.lock:
            if self.stopping:
                raise Interrupted()
            try:
                # The child holds the run's lock too, so that the run stays locked while a
                # program of it runs on after the sweep itself was killed.
                child = subprocess.Popen(argv, cwd=folder, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=stderr,
                                         pass_fds=(lock.fileno(),))
            except OSError as e:
                stderr.write(f"{PROGRAM}: cannot run '{argv[0]}': {e.strerror}\n".encode())
                return 127
            self.children.add(child)
        try:
            return child.wait()
        finally:
            with self.lock:
                self.children.discard(child)

    def execute(self, r):
        """Runs r unless another sweep is running it: complete, failed (failed.txt and
        stderr.txt say why) or busy."""
        os.makedirs(r.folder, exist_ok=True)
        # Two sweeps on one output folder (a local run beside a job array, a study submitted
        # twice) must not write the same run's files at once.
        with open(os.path.join(r.folder, LOCK), "w") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return "busy"
            if run_state(r) == "complete":  # another sweep finished it a moment ago
                return "complete"
            return "complete" if self._attempt(r, lock) else "failed"

    def _attempt(self, r, lock):
        # What an earlier attempt left must not pass for this one's, nor stay behind: its
        # outputs, and the temporary and partial files of an attempt that was stopped.
        for name in os.listdir(r.folder):
            if any(mark in name for mark in STALE_MARKS):
                remove_if_present(os.path.join(r.folder, name))
        for name in r.outputs + [SUMMARY] + list(RUN_OUTPUTS.values()):
            remove_if_present(os.path.join(r.folder, name))
        record = json.dumps(run_record(r), indent=2) + "\n"
        write_atomically(os.path.join(r.folder, RUN_RECORD), record)
        stderr_path = os.path.join(r.folder, STDERR)
        failure = None
        with open(stderr_path + ".tmp", "wb") as stderr:
            gen = [self.tools.gen] + r.gen_args[1:]
            status = self._call(gen, r.folder, stderr, lock)
            if status != 0:
                failure = ("quillmarsh-gen", status, r.gen_args)
            else:
                for name in r.outputs:
                    os.replace(os.path.join(r.folder, name + ".tmp"),
                               os.path.join(r.folder, name))
                run = [self.tools.run] + r.run_args[1:]
                status = self._call(run, r.folder, stderr, lock)
                if status != 0:
                    failure = ("quillmarsh-run", status, r.run_args)
                elif not summary_complete(os.path.join(r.folder, SUMMARY)):
                    failure = ("quillmarsh-run", status, r.run_args)
        # A program stopped by a signal that stops a sweep (Ctrl-C, scancel, kill) was
        # interrupted, not wrong: the run is tried again next time, and the sweep stops too.
        if self.stopping or (failure is not None and failure[1] in INTERRUPTED_STATUSES):
            raise Interrupted()
        os.replace(stderr_path + ".tmp", stderr_path)
        failed_path = os.path.join(r.folder, FAILED)
        if failure is None:
            remove_if_present(failed_path)
            return True
        program, status, argv = failure
        how = (f"exited with status {status}" if status > 0 else
               f"was stopped by signal {-status}" if status < 0 else
               "exited with status 0 but left no complete summary")
        write_atomically(failed_path, f"{program} {how}; in this folder it was run as\n"
                                      f"  {shlex.join(argv)}\n"
                                      f"Its standard error is in {STDERR}.\n")
        return False


# ---- progress ------------------------------------------------------------------------------

def duration_text(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


class Progress:
    """One line on standard error: an updating line on a terminal (auto), a plain line every
    few seconds (always), or nothing (never)."""

    def __init__(self, mode, total):
        self.mode = mode
        if mode == "auto" and not sys.stderr.isatty():
            self.mode = "never"
        self.total = total
        self.done = 0
        self.failed = 0
        self.busy = 0  # left to another sweep
        self.started = time.monotonic()
        self.last_print = 0.0

    def text(self):
        elapsed = time.monotonic() - self.started
        finished = self.done + self.failed + self.busy
        left = ""
        if 0 < finished < self.total:
            left = f", about {duration_text(elapsed / finished * (self.total - finished))} left"
        return (f"{PROGRAM}: {finished}/{self.total} runs, {self.failed} failed, "
                f"{duration_text(elapsed)}{left}")

    def show(self, final=False):
        now = time.monotonic()
        if self.mode == "auto" and (final or now - self.last_print >= 0.2):
            sys.stderr.write("\r\033[K" + self.text() + ("\n" if final else ""))
            sys.stderr.flush()
            self.last_print = now
        elif self.mode == "always" and (final or now - self.last_print >= 5.0):
            sys.stderr.write(self.text() + "\n")
            sys.stderr.flush()
            self.last_print = now

    def note(self, message):
        if self.mode == "auto":
            sys.stderr.write("\r\033[K")
        sys.stderr.write(message + "\n")
        self.show()


def interrupt(signum, frame):
    """SIGTERM (scancel, kill) and SIGHUP stop a sweep the way Ctrl-C does."""
    raise KeyboardInterrupt()


def run_many(runs, tools, jobs, progress_mode):
    """Runs every run not complete yet on `jobs` workers; returns the counts of the runs it
    completed, of those that failed and of those it left to another sweep that runs them."""
    to_do = [r for r in runs if run_state(r) != "complete"]
    before = len(runs) - len(to_do)
    if before:
        print(f"{PROGRAM}: {before} of {len(runs)} runs are complete already", file=sys.stderr)
    if not to_do:
        return 0, 0, 0
    progress = Progress(progress_mode, len(to_do))
    runner = Runner(tools)
    previous = {s: signal.signal(s, interrupt) for s in (signal.SIGTERM, signal.SIGHUP)}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    try:
        pending = {pool.submit(runner.execute, r): r for r in to_do}
        while pending:
            finished, _ = concurrent.futures.wait(pending, timeout=0.5,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                r = pending.pop(future)
                try:
                    outcome = future.result()
                    where = f"see {os.path.join(r.folder, FAILED)}"
                except OSError as e:  # the run folder could not be written
                    outcome = "failed"
                    where = f"{e.filename}: {e.strerror}"
                if outcome == "complete":
                    progress.done += 1
                elif outcome == "busy":
                    progress.busy += 1
                    progress.note(f"{PROGRAM}: run {r.name} is being run by another sweep; "
                                  "left to it")
                else:
                    progress.failed += 1
                    progress.note(f"{PROGRAM}: run {r.name} failed: {where}")
            progress.show()
        progress.show(final=True)
    except (KeyboardInterrupt, Interrupted):
        runner.stop()
        pool.shutdown(wait=True, cancel_futures=True)
        progress.show(final=True)
        raise Interrupted()
    finally:
        pool.shutdown(wait=True)
        for s, handler in previous.items():
            signal.signal(s, handler)
    return progress.done, progress.failed, progress.busy


# ---- results -------------------------------------------------------------------------------

def flatten(prefix, value, out):
    if isinstance(value, dict):
        for key, item in value.items():
            flatten(f"{prefix}.{key}" if prefix else key, item, out)
    else:
        out[prefix] = "" if value is None else value


def summary_figures(path):
    """The figures of a summary as the text it holds them in (numbers are not read as
    floats, so the table holds the summary's own digits)."""
    summary = read_json(path, parse_float=str, parse_int=str)
    figures = {}
    for key, value in (summary.items() if isinstance(summary, dict) else ()):
        if key not in SUMMARY_NOT_FIGURES:
            flatten(key, value, figures)
    return figures


def figure_column(figure, taken):
    """A figure's column: its name, or summary.NAME when a column of the run already has the
    name (a varied [set] end_time beside the summary's end_time), so no two columns share one."""
    column = figure
    while column in taken:
        column = f"summary.{column}"
    return column


def results_table(study, runs):
    """results.csv as text, and the runs that are not in it by their state."""
    rows = []
    figures_seen = []
    absent = {"failed": [], "missing": [], "foreign": []}
    for r in runs:
        state = run_state(r)
        if state != "complete":
            absent[state].append(r)
            continue
        figures = summary_figures(os.path.join(r.folder, SUMMARY))
        for key in figures:
            if key not in figures_seen:
                figures_seen.append(key)
        rows.append((r, figures))
    value_columns = [d.column for d in study.dimensions if d.varied]
    taken = {"run", "seed", *value_columns}
    columns = []
    for figure in figures_seen:
        columns.append(figure_column(figure, taken))
        taken.add(columns[-1])
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["run"] + value_columns + ["seed"] + columns)
    for r, figures in rows:
        writer.writerow([r.name] + [v for _, v in r.values] + [r.seed] +
                        [figures.get(f, "") for f in figures_seen])
    return out.getvalue(), len(rows), absent


def report_absent(absent, stream):
    for state, why in (("failed", "failed"), ("missing", "not run or not finished"),
                       ("foreign", "made with other options")):
        runs = absent[state]
        if not runs:
            continue
        print(f"{len(runs)} run(s) {why}:", file=stream)
        for r in runs[:20]:
            hint = f" (see {os.path.join(r.folder, FAILED)})" if state == "failed" else ""
            print(f"  {r.name}{hint}", file=stream)
        if len(runs) > 20:
            print(f"  ... and {len(runs) - 20} more", file=stream)


# ---- Slurm ---------------------------------------------------------------------------------

def next_submission_folder(output):
    base = os.path.join(output, "slurm")
    os.makedirs(base, exist_ok=True)
    number = 1
    while True:
        folder = os.path.join(base, f"submit-{number}")
        try:
            os.mkdir(folder)
            return folder
        except FileExistsError:
            number += 1


def script_path(key, path):
    """A program's path as the job script names it: absolute, and nothing in it that could
    end the line."""
    found = control_character(path)
    if found:
        fail(f"{key}: the path '{escaped(path)}' holds control character {found}")
    if not os.path.isabs(path):
        fail(f"{key}: expects an absolute path, not '{path}'")
    return path


def node_programs(settings, tools, args):
    """The three programs as the compute nodes run them: the paths found here, or those of
    [slurm] and the --sweep-path, --gen-path and --run-path options."""
    here = os.path.realpath(sys.argv[0])
    found = {"sweep": here, "gen": tools.gen, "run": tools.run}
    programs = {}
    for key, path in found.items():
        given = getattr(args, f"{key}_path", None)
        if given is not None:
            programs[key] = script_path(f"--{key}-path", given)
        elif key in settings:
            programs[key] = script_path(f"slurm.{key}", settings[key])
        else:
            programs[key] = script_path(f"the {key} program found here", path)
    return programs


def job_script(sweep, runs_itself):
    """The job script: it holds no string of the study, only the sweep's own path (which
    holds no control character, so that quoted it is one word of the line). The task's
    arguments are in task.args beside the script: there when the script is run by hand, in
    the working folder (sbatch --chdir) when Slurm runs its own copy of the script."""
    command = [sweep] if runs_itself else ["/usr/bin/env", "python3", sweep]
    return ("#!/bin/bash\n"
            f"# A Slurm job array written by {PROGRAM} submit: task K runs the runs named on\n"
            f"# line K+1 of tasks.txt, with the arguments in {TASK_ARGS}, both beside it.\n"
            "set -eu\n"
            "here=$(dirname -- \"${BASH_SOURCE[0]}\")\n"
            f"[[ -f $here/{TASK_ARGS} ]] || here=.\n"
            f"exec {shlex.join(command)} task --args \"$here/{TASK_ARGS}\" "
            "--index \"$SLURM_ARRAY_TASK_ID\"\n")


def slurm_settings(study, args):
    settings = dict(study.slurm)
    for key in SLURM_KEYS:
        given = getattr(args, key.replace("-", "_"), None)
        if given is not None and key not in ("sweep", "gen", "run"):
            settings[key] = slurm_value(f"--{key}", key, given)
    return settings


# ---- commands ------------------------------------------------------------------------------

PLAN_SHOWN = 20  # runs that plan lists without --all


def command_plan(args):
    study = load_study(args.study, Tools(args), args)
    shown = None if args.all else PLAN_SHOWN
    states = {"complete": 0, "failed": 0, "missing": 0, "foreign": 0}
    # The runs are made one at a time and only as far as needed: every one when their
    # states are to be counted, else the ones shown.
    looked = os.path.isdir(os.path.join(study.output, "runs"))
    if looked:
        runs = study_run_names(study)
    else:
        states["missing"] = study.count
        runs = itertools.islice(study_run_names(study), shown)
    for i, (point, seed, name) in enumerate(runs):
        state = "missing"
        if looked and os.path.isdir(os.path.join(study.output, "runs", name)):
            state = run_state(make_run(study, point, seed))  # a folder: see what it holds
        if looked:
            states[state] += 1
        if shown is None or i < shown:
            print(f"{name}  {state}" if args.status else name)
    if shown is not None and study.count > shown:
        print(f"... and {study.count - shown} more (--all lists them all)")
    points = study.count // len(study.seeds)
    print(f"{study.count} runs: {points} point(s) x {len(study.seeds)} seed(s), in "
          f"{os.path.join(study.output, 'runs')}")
    print(", ".join(f"{count} {state}" for state, count in states.items() if count))
    return 0


def command_run(args):
    tools = Tools(args)
    study = load_study(args.study, tools, args)
    runs = list(study_runs(study))
    refuse_foreign(runs)
    started = time.monotonic()
    done, failed, busy = run_many(runs, tools, args.jobs, args.progress)
    elsewhere = f", {busy} left to another sweep" if busy else ""
    print(f"{PROGRAM}: {done} run(s) done, {failed} failed{elsewhere}, in "
          f"{duration_text(time.monotonic() - started)}", file=sys.stderr)
    return EXIT_FAILED if failed or busy else 0


def read_task_args(path):
    """The arguments that submit wrote for the job's tasks."""
    data = read_json(path)
    keys = ("study", "study_sha256", "output", "gen", "run", "max_runs")
    if not isinstance(data, dict) or data.get("format") != TASK_FORMAT or \
            any(key not in data for key in keys):
        fail(f"'{escaped(path)}' is not a {TASK_ARGS} file that {PROGRAM} submit wrote")
    return argparse.Namespace(study=data["study"], study_sha256=data["study_sha256"],
                              output=data["output"], gen=data["gen"], run=data["run"],
                              max_runs=data["max_runs"],
                              tasks=os.path.join(os.path.dirname(path), "tasks.txt"))


def command_task(args):
    task = read_task_args(args.args)
    tools = Tools(task)
    study = load_study(task.study, tools, task)
    if study.sha256 != task.study_sha256:
        fail(f"{study.path} has changed since the job was submitted; submit it again")
    try:
        lines = read_bounded(task.tasks, JSON_FILE_MAX, "the task list").decode().splitlines()
    except UnicodeDecodeError:
        fail(f"'{task.tasks}' is not a task list")
    if not 0 <= args.index < len(lines):
        fail(f"task {args.index}: '{task.tasks}' has {len(lines)} tasks")
    names = lines[args.index].split()
    wanted = set(names)
    by_name = {r.name: r for r in study_runs(study) if r.name in wanted}
    for name in names:
        if name not in by_name:
            fail(f"task {args.index}: the study has no run '{escaped(name)}'")
    runs = [by_name[name] for name in names]
    refuse_foreign(runs)
    done, failed, busy = run_many(runs, tools, 1, "never")
    elsewhere = f", {busy} left to another sweep" if busy else ""
    print(f"{PROGRAM}: task {args.index}: {done} run(s) done, {failed} failed{elsewhere}",
          file=sys.stderr)
    return EXIT_FAILED if failed else 0


def command_submit(args):
    tools = Tools(args)
    study = load_study(args.study, tools, args)
    settings = slurm_settings(study, args)
    programs = node_programs(settings, tools, args)
    runs = list(study_runs(study))
    refuse_foreign(runs)
    to_do = [r for r in runs if run_state(r) != "complete"]
    if not to_do:
        print(f"{PROGRAM}: nothing to submit: all {len(runs)} runs are complete")
        return 0
    per_task = settings.get("runs-per-task") or max(1, math.ceil(len(to_do) / args.max_tasks))
    tasks = [to_do[i:i + per_task] for i in range(0, len(to_do), per_task)]
    sbatch = args.sbatch or os.environ.get("QUILLMARSH_SBATCH") or shutil.which("sbatch")
    if sbatch is None and not args.dry_run:
        fail("cannot find sbatch: is Slurm installed here? (or name it with --sbatch)")
    folder = next_submission_folder(study.output)
    logs = os.path.join(folder, "logs")
    os.makedirs(logs)
    array = f"0-{len(tasks) - 1}"
    if "throttle" in settings:
        array += f"%{settings['throttle']}"
    submit_argv = [sbatch or "sbatch", "--parsable", f"--array={array}",
                   f"--job-name={PROGRAM}-{name_part(study.name)}",
                   f"--output={os.path.join(logs, '%A_%a.out')}", f"--chdir={folder}",
                   "--ntasks=1", "--cpus-per-task=1"]
    for key in ("partition", "account", "time", "mem"):
        if key in settings:
            submit_argv.append(f"--{key}={settings[key]}")
    script = os.path.join(folder, "job.sh")
    submit_argv.append(script)
    write_atomically(os.path.join(folder, "tasks.txt"),
                     "".join(" ".join(r.name for r in task) + "\n" for task in tasks))
    shutil.copyfile(study.path, os.path.join(folder, "study.toml"))
    task_args = {"format": TASK_FORMAT, "format_version": 1, "study": study.path,
                 "study_sha256": study.sha256, "output": study.output,
                 "gen": programs["gen"], "run": programs["run"], "max_runs": args.max_runs}
    write_atomically(os.path.join(folder, TASK_ARGS), json.dumps(task_args, indent=2) + "\n")
    runs_itself = programs["sweep"] != os.path.realpath(sys.argv[0]) or \
        os.access(programs["sweep"], os.X_OK)
    write_atomically(script, job_script(programs["sweep"], runs_itself))
    os.chmod(script, 0o755)
    what = (f"{len(tasks)} task(s) for {len(to_do)} run(s), {per_task} run(s) per task")
    if args.dry_run:
        print(f"{PROGRAM}: not submitted: {what}; to submit:\n  {shlex.join(submit_argv)}")
        return 0
    try:
        done = subprocess.run(submit_argv, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120)
    except OSError as e:
        fail(f"cannot run '{sbatch}': {e.strerror}")
    except subprocess.TimeoutExpired:
        fail("sbatch did not answer within two minutes")
    if done.returncode != 0:
        print(f"{PROGRAM}: sbatch failed with status {done.returncode}: "
              f"{escaped(done.stderr.strip())}", file=sys.stderr)
        return EXIT_FAILED
    job_id = done.stdout.strip().split(";")[0]
    write_atomically(os.path.join(folder, "job-id"), job_id + "\n")
    print(job_id)
    print(f"{PROGRAM}: submitted job array {job_id}: {what}; files in {folder}",
          file=sys.stderr)
    return 0


def command_collect(args):
    study = load_study(args.study, Tools(args), args)
    runs = list(study_runs(study))
    table, count, absent = results_table(study, runs)
    refuse_results_over_inputs(study)  # once more: the folder may have changed meanwhile
    os.makedirs(study.output, exist_ok=True)
    path = os.path.join(study.output, RESULTS)
    write_atomically(path, table)
    print(f"{PROGRAM}: {path}: {count} of {len(runs)} runs", file=sys.stderr)
    report_absent(absent, sys.stderr)
    return 0 if count == len(runs) else EXIT_FAILED


# ---- command line --------------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write(f"{PROGRAM}: {message}\nTry '{PROGRAM} --help' for more "
                         "information.\n")
        sys.exit(EXIT_USAGE)


def positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expects a positive integer, not '{text}'")
    if value < 1:
        raise argparse.ArgumentTypeError(f"expects a positive integer, not '{text}'")
    return value


def default_jobs():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def parse_args(argv):
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("study", metavar="STUDY", help="the study file (TOML)")
    common.add_argument("-o", "--output", metavar="DIR",
                        help="the output folder instead of the study's 'output'")
    common.add_argument("--gen", metavar="PATH",
                        help="quillmarsh-gen to use (default: $QUILLMARSH_GEN, the one "
                             "beside this program, or the one on PATH)")
    common.add_argument("--run", metavar="PATH",
                        help="quillmarsh-run to use (default: $QUILLMARSH_RUN, the one "
                             "beside this program, or the one on PATH)")
    common.add_argument("--max-runs", type=positive, default=MAX_RUNS, metavar="N",
                        help="refuse a study of more than N runs (default: %(default)s)")
    p = Parser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
               epilog="Exit status: 0 when every run is complete, 1 when a run failed or "
                      "is missing, 2 for a bad command line or study file, 130 when "
                      "interrupted. 'COMMAND --help' describes each command.")
    p.add_argument("--version", action="version", version=f"{PROGRAM} {VERSION}")
    commands = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser,
                                required=True)

    plan = commands.add_parser("plan", parents=[common], help="print the runs and their count",
                               description=f"Prints the first {PLAN_SHOWN} runs' names (every "
                                           "one with --all) and the count of runs, after "
                                           "checking the whole study.")
    plan.add_argument("--status", action="store_true",
                      help="show each run's state: complete, failed, missing or foreign")
    plan.add_argument("--all", action="store_true",
                      help=f"list every run, not only the first {PLAN_SHOWN}")
    plan.set_defaults(handler=command_plan)

    run = commands.add_parser("run", parents=[common], help="run the study on local cores",
                              description="Runs every run whose summary is not complete yet, "
                                          "on --jobs local processes.")
    run.add_argument("-j", "--jobs", type=positive, default=default_jobs(), metavar="N",
                     help="runs at once (default: the number of cores, %(default)s)")
    run.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                     help="auto: an updating line on a terminal; always: a line every few "
                          "seconds (default: auto)")
    run.set_defaults(handler=command_run)

    submit = commands.add_parser(
        "submit", parents=[common], help="submit the study as a Slurm job array",
        description="Writes a Slurm job script and its task list into OUTPUT/slurm/submit-N "
                    "and submits them with sbatch --array; prints the job id. Only runs "
                    "that are not complete are submitted. Options override the study's "
                    "[slurm] table.")
    submit.add_argument("--partition", metavar="NAME", help="the partition to run in")
    submit.add_argument("--account", metavar="NAME", help="the account to charge")
    submit.add_argument("--time", metavar="LIMIT", help="time limit of one task (sbatch --time)")
    submit.add_argument("--mem", metavar="SIZE", help="memory of one task (sbatch --mem), e.g. 1G")
    submit.add_argument("--throttle", type=positive, metavar="N",
                        help="tasks running at once at most (the %%N of --array)")
    submit.add_argument("--runs-per-task", type=positive, metavar="N",
                        help="runs of one task (default: 1, more when there would be more "
                             "than --max-tasks tasks)")
    submit.add_argument("--max-tasks", type=positive, default=1000, metavar="N",
                        help="largest array to submit (default: %(default)s, under Slurm's "
                             "usual MaxArraySize)")
    submit.add_argument("--sbatch", metavar="PATH",
                        help="sbatch to use (default: $QUILLMARSH_SBATCH or sbatch on PATH)")
    for key, name in (("sweep", PROGRAM), ("gen", "quillmarsh-gen"), ("run", "quillmarsh-run")):
        submit.add_argument(f"--{key}-path", metavar="PATH",
                            help=f"{name} as the compute nodes run it (default: [slurm] "
                                 f"{key}, else the absolute path of the one used here)")
    submit.add_argument("--dry-run", action="store_true",
                        help="write the job files and print the sbatch command, but do not "
                             "submit")
    submit.set_defaults(handler=command_submit)

    collect = commands.add_parser(
        "collect", parents=[common], help="gather the summaries into results.csv",
        description="Writes OUTPUT/results.csv with one row per complete run: its name, its "
                    "varied values, its seed and every figure of its summary; names the "
                    "runs that failed or are missing.")
    collect.set_defaults(handler=command_collect)

    task = commands.add_parser("task", description="One task of a submitted job array (used "
                                                   "by the job script).")
    task.add_argument("--args", required=True, metavar="FILE",
                      help=f"the submission's {TASK_ARGS}, beside its tasks.txt")
    task.add_argument("--index", type=int, required=True, help="the task's array index")
    task.set_defaults(handler=command_task)
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        return args.handler(args)
    except StudyError as e:
        print(f"{PROGRAM}: {escaped(str(e))}", file=sys.stderr)
        return EXIT_USAGE
    except OSError as e:  # a folder or file of the output that cannot be written
        where = f"{escaped(str(e.filename))}: " if e.filename else ""
        print(f"{PROGRAM}: {where}{e.strerror or e}", file=sys.stderr)
        return EXIT_FAILED
    except Interrupted:
        print(f"{PROGRAM}: interrupted; run the same command again to go on", file=sys.stderr)
        return EXIT_INTERRUPTED
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
