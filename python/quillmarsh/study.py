"""A study file as quillmarsh-sweep reads it: TOML checked whole before anything runs (keys,
values against the programs' listings and --check, control characters, seeds, the output
folder, the [slurm] table), and expanded into its runs: the dimensions, the run names, and each
run's two command lines (one, over a given scenario file)."""

import dataclasses
import functools
import hashlib
import itertools
import math
import os
import re
import tomllib

from . import files
from .inputs import PROGRAM, StudyError, control_character, escaped, fail, read_bounded
from .run_folder import GEN_OUTPUTS, RESULTS, RUN_OUTPUTS, SCENARIO, SUMMARY
from .tools import OptionSpec, checked_by_tool

SEED_MAX = 4294967295  # quillmarsh-run takes an unsigned 32-bit seed
NAME_MAX = 200  # longer run names are cut and end in a hash of the whole name
STUDY_FILE_MAX = 16 * 1024 * 1024  # a study file is a few lines; anything this big is not one

TOP_KEYS = ("name", "output", "seeds", "scenario_seeds", "scenario", "generator", "run", "set",
            "slurm")
# The keys of a sequential `seeds` table, with what each takes.
SEQUENTIAL_KEYS = ("until_ci", "until_rel_ci", "figure", "min", "max", "step")
SEQUENTIAL_SEEDS_MAX = 100000

# Generator options the sweep sets itself, with what to write instead.
GEN_MANAGED = {
    "output": "each run writes its own scenario.txt",
    "seed": "give the seeds with the top-level key 'scenario_seeds' (or 'seeds')",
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
    "list-options": "not an option for a study",
    "check": "not an option for a study",
}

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
    def __init__(self, section, key, kind, values, varied, default=None):
        self.section = section  # generator, run or set
        self.key = key
        self.kind = kind  # the OptionSpec kind of the option or parameter
        self.values = values
        self.varied = varied
        self.default = default  # the listed default of a choice, as text
        self.column = key  # its column in results.csv; see name_columns


def name_columns(dimensions):
    """A varied key's column in results.csv is its name (stations, retry_limit), or
    section.name (generator.end-time, run.end-time) when two varied keys share the name."""
    varied = [d for d in dimensions if d.varied]
    for d in varied:
        if sum(1 for other in varied if other.key == d.key) > 1:
            d.column = f"{d.section}.{d.key}"


@dataclasses.dataclass
class Sequential:
    """Replications until the 95% interval of a figure is narrow enough: for each combination
    the seeds 1, 2, ... in order, at least low and at most high of them."""
    figure: str  # a summary figure, its keys joined by '.'
    target: float
    relative: bool  # the target is a share of the mean's magnitude, not the figure's units
    low: int
    high: int
    step: int  # the runs a wave adds to a combination that its first low did not settle


@dataclasses.dataclass
class Study:
    path: str  # absolute
    folder: str  # the study file's folder: relative names in it start there
    sha256: str  # of the file's bytes, so that a job array can tell it was not changed
    name: str
    output: str = ""
    seeds: list = dataclasses.field(default_factory=list)  # of the runs: quillmarsh-run --seed
    scenario_seeds: list = None  # of the generator, when apart from the run seeds
    sequential: Sequential = None  # when the seeds go on until an interval is narrow enough
    scenario: str = None  # absolute: the scenario file of a study without a generator
    digests: dict = dataclasses.field(default_factory=dict)  # input file: its sha256
    dimensions: list = dataclasses.field(default_factory=list)  # of Dimension, in file order
    slurm: dict = dataclasses.field(default_factory=dict)
    count: int = 0  # of runs: the product of the dimensions' sizes times the seeds (at most)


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
    study.seeds, study.sequential = read_seeds(data)
    study.scenario = read_scenario(data, study.folder)
    if "scenario_seeds" in data:
        if study.scenario is not None:
            fail("scenario_seeds: a study over a scenario file has no generator to seed")
        study.scenario_seeds = seed_list("scenario_seeds", data["scenario_seeds"])
    study.dimensions = (generator_dimensions(read_table(data, "generator"), tools,
                                             study.folder) +
                        run_dimensions(read_table(data, "run"), tools, study.folder) +
                        set_dimensions(read_table(data, "set"), tools))
    check_generated_inputs(study.dimensions, read_table(data, "run"))
    study.slurm = read_slurm(read_table(data, "slurm"))
    refuse_results_over_inputs(study)
    study.count = (math.prod(len(d.values) for d in study.dimensions) *
                   len(study.scenario_seeds or [None]) * len(study.seeds))
    if study.count > max_runs:
        sizes = " x ".join([str(len(d.values)) for d in study.dimensions if d.varied] +
                           ([f"{len(study.scenario_seeds)} scenario seed(s)"]
                            if study.scenario_seeds else []) +
                           [f"{len(study.seeds)} seed(s)"])
        fail(f"the study has {study.count} runs ({sizes}), more than the limit of {max_runs}; "
             "give --max-runs N to allow more")
    check_with_tools(study, tools)
    name_columns(study.dimensions)
    refuse_shared_cut_names(study)
    study.digests = input_digests(study)
    return study


def check_generated_inputs(dimensions, run_table):
    """A file that the generator writes for each run is not also given in [run]; one that the
    generator must write (a mobility model's plan) is asked for in every run."""
    generator = {d.key: d for d in dimensions if d.section == "generator"}
    for key, made in GEN_OUTPUTS.items():
        asked = key in generator and any(generator[key].values)
        model = generator.get(made.made_by)
        needed = [value_text(v) for v in model.values if value_text(v) != model.default] \
            if model is not None else []
        if made.run_option in run_table and (asked or needed):
            fail(f"run.{made.run_option}: the generator writes each run's {made.what} "
                 f"(generator.{key}); give one or the other")
        if needed and not (key in generator and all(generator[key].values)):
            fail(f"generator.{made.made_by}: {needed[0]!r} makes a {made.what} for each run; "
                 f"give generator.{key} = true to have it written and read")


def read_scenario(data, folder):
    """The scenario file of a study that runs one given file instead of generating each
    run's: absolute, and refused with a generator beside it."""
    if "scenario" not in data:
        return None
    value = data["scenario"]
    if not isinstance(value, str) or value == "":
        fail(f"scenario: expects a file name, not {type_name(value)}")
    if "generator" in data:
        fail("scenario: a study over a scenario file has no [generator] table; give the "
             "values to vary in [set] (or drop 'scenario')")
    path = os.path.normpath(os.path.join(folder, value))
    if not os.path.isfile(path):
        fail(f"scenario: no file '{value}' (names are relative to the study file's folder)")
    return path


def input_digests(study):
    """The sha256 of every file a run reads that the study names (the scenario, the [run]
    files), so that a run made from another version of one is told apart on resume."""
    paths = [study.scenario] if study.scenario else []
    for d in study.dimensions:
        if d.section in ("generator", "run") and d.kind == "path":
            paths += [os.path.normpath(os.path.join(study.folder, v)) for v in d.values]
    digests = {}
    for path in paths:
        if path in digests:
            continue
        digest = hashlib.sha256()
        try:
            with files.open_regular(path) as f:
                for part in iter(lambda: f.read(1 << 20), b""):
                    digest.update(part)
        except OSError as e:
            fail(f"cannot read the input '{escaped(path)}': {e.strerror}")
        digests[path] = digest.hexdigest()
    return digests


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


def refuse_results_over_inputs(study, name=RESULTS):
    """collect writes OUTPUT/results.csv (and OUTPUT/name): never over the study file nor a
    run's input."""
    results = os.path.join(study.output, name)
    inputs = [("the study file", study.path)]
    if study.scenario:
        inputs.append(("the scenario", study.scenario))
    for d in study.dimensions:
        if d.kind == "path":
            inputs += [(f"{d.section}.{d.key}", os.path.join(study.folder, v)) for v in d.values]
    for what, path in inputs:
        same = os.path.realpath(path) == os.path.realpath(results)
        if not same and os.path.exists(path) and os.path.exists(results):
            same = os.path.samefile(path, results)
        if same:
            fail(f"output: {name} in '{escaped(study.output)}' would be written over "
                 f"{what} '{escaped(path)}'; give the study another output folder")


def check_with_tools(study, tools):
    """The values, checked by the programs themselves as a run would check them."""
    gen_groups, run_groups = [], []
    for d in study.dimensions:
        full = f"{d.section}.{d.key}"
        if d.section == "generator" and d.key in GEN_OUTPUTS:
            if any(d.values):  # the file's own checks, such as a trace's size
                gen_groups.append((full, [f"--{d.key}", GEN_OUTPUTS[d.key].name]))
        elif d.section == "generator":
            # The default of a choice first: the check sees the last value, and the default
            # (straight motion) is the one that makes no file that the study may ask for.
            values = sorted(d.values, key=lambda v: value_text(v) != d.default)
            gen_groups.append((full, [a for v in values for a in (f"--{d.key}",
                                                                  option_text(study, d, v))]))
        elif d.section == "run" and d.kind not in ("flag", "output", "path"):
            run_groups.append((full, [a for v in d.values for a in (f"--{d.key}",
                                                                    value_text(v))]))
        elif d.section == "run" and d.kind == "flag" and any(d.values):
            run_groups.append((full, [f"--{d.key}"]))
        elif d.section == "run" and d.kind == "output" and any(d.values):
            # An output asked for, as an option that needs another one (--series, --bins)
            # sees it; the check writes no file.
            run_groups.append((full, [f"--{d.key}", RUN_OUTPUTS[d.key]]))
        elif d.section == "set":
            run_groups.append((full, [a for v in d.values for a in
                                      ("--set", f"{d.key}={value_text(v)}")]))
    if tools.gen_checks and gen_groups:
        checked_by_tool(tools.gen, "quillmarsh-gen", gen_groups)
    if tools.run_checks and run_groups:
        checked_by_tool(tools.run, "quillmarsh-run", run_groups)


def read_seeds(data):
    """The run seeds, and how a sequential study stops: a table gives the seeds 1 to its max,
    of which each combination runs as many as its interval needs."""
    seeds = data.get("seeds", 1)
    if isinstance(seeds, dict):
        sequential = read_sequential(seeds)
        return range(1, sequential.high + 1), sequential
    return seed_list("seeds", seeds,
                     "a count or a list of seeds (or a table: until_ci, figure, ...)"), None


def seed_list(key, seeds, forms="a count or a list of seeds"):
    """Seeds as a count N (1 to N) or a list of distinct seeds."""
    if isinstance(seeds, bool) or not isinstance(seeds, (int, list)):
        fail(f"{key}: expects {forms}, not {type_name(seeds)}")
    if isinstance(seeds, int):
        if not 1 <= seeds <= 100000:
            fail(f"{key}: a count from 1 to 100000, not {seeds}")
        return range(1, seeds + 1)
    if not seeds:
        fail(f"{key}: an empty list gives no runs")
    for s in seeds:
        if isinstance(s, bool) or not isinstance(s, int) or not 0 <= s <= SEED_MAX:
            fail(f"{key}: each seed is an integer from 0 to {SEED_MAX}, not {value_text(s)}")
    if len(set(seeds)) != len(seeds):
        fail(f"{key}: the list holds the same seed twice")
    return seeds


def sequential_count(table, key, default, low):
    value = table.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int) or \
            not low <= value <= SEQUENTIAL_SEEDS_MAX:
        fail(f"seeds.{key}: expects an integer from {low} to {SEQUENTIAL_SEEDS_MAX}, not "
             f"{value_text(value)}")
    return value


def read_sequential(table):
    """seeds = { until_ci = 0.05, figure = "delivery_ratio.of_due", min = 5, max = 100 }:
    until_ci is a half-width in the figure's own units, until_rel_ci one as a share of the
    mean's magnitude; exactly one of them."""
    for key in table:
        if key not in SEQUENTIAL_KEYS:
            fail(f"seeds.{key}: unknown key (a table of seeds has "
                 f"{', '.join(SEQUENTIAL_KEYS)})")
    targets = [key for key in ("until_ci", "until_rel_ci") if key in table]
    if len(targets) != 1:
        fail("seeds: give one of until_ci (the largest half-width of the 95% interval, in "
             "the figure's units) and until_rel_ci (the same as a share of the mean)"
             + (", not both" if targets else ""))
    target = table[targets[0]]
    if isinstance(target, bool) or not isinstance(target, (int, float)) or \
            not math.isfinite(target) or target <= 0:
        fail(f"seeds.{targets[0]}: expects a number greater than 0, not {value_text(target)}")
    figure = table.get("figure")
    if figure is None:
        fail("seeds.figure: missing: name the summary figure whose interval decides, such "
             "as \"delivery_ratio.of_due\"")
    if not isinstance(figure, str) or not re.fullmatch(r"[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)*",
                                                        figure):
        fail(f"seeds.figure: expects a summary figure's name such as "
             f"\"delivery_ratio.of_due\", not {value_text(figure)!r}")
    low = sequential_count(table, "min", 5, 2)  # an interval needs two values
    high = sequential_count(table, "max", max(100, low), 2)
    if high < low:
        fail(f"seeds.max: expects at least min ({low}), not {high}")
    step = sequential_count(table, "step", 1, 1)
    return Sequential(figure=figure, target=float(target), relative=targets[0] == "until_rel_ci",
                      low=low, high=high, step=step)


def generator_dimensions(table, tools, folder):
    dimensions = []
    for key, raw_value in table.items():
        full = f"generator.{key}"
        if key in GEN_MANAGED:
            fail(f"{full}: set by {PROGRAM}: {GEN_MANAGED[key]}")
        info = tools.gen_options.get(key)
        if info is None:
            fail(f"{full}: quillmarsh-gen has no option --{key}")
        made = GEN_OUTPUTS.get(key)
        if made is not None:
            # true: the generator writes the file into the run folder for the run to read.
            # (Builds before the listing told outputs apart listed these as paths.)
            info = OptionSpec("output")
            reader = tools.run_options.get(made.run_option)
            if reader is None or reader.kind != "path":
                fail(f"{full}: quillmarsh-run has no option --{made.run_option} to read the "
                     f"{made.what}")
        elif info.kind == "output":
            fail(f"{full}: {PROGRAM} has no file name for the output of quillmarsh-gen --{key}")
        values, varied = values_of(full, raw_value)
        for v in values:
            if made is not None and not isinstance(v, (bool, list, dict)):
                fail(f"{full}: expects true or false, not {type_name(v)}: true has the "
                     f"generator write each run's {made.what} as {made.name} in the run "
                     f"folder, for quillmarsh-run --{made.run_option}")
            check_value(full, v, info, "quillmarsh-gen")
            if info.kind == "path" and not os.path.isfile(os.path.join(folder, v)):
                fail(f"{full}: no file '{v}' (names are relative to the study file's folder)")
        dimensions.append(Dimension("generator", key, info.kind, values, varied,
                                    default=info.default))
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
        if info.kind == "output" and key not in RUN_OUTPUTS:
            fail(f"{full}: {PROGRAM} has no file name for the output of quillmarsh-run --{key}")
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


def full_run_name(pairs, seed, scenario_seed=None):
    """A run's folder name from its varied values, its scenario seed when the study has them
    apart and its seed, e.g. stations=20_retry_limit=3_seed=1 or
    stations=20_scenario_seed=4_seed=1, before it is cut to NAME_MAX.

    Different runs get different names by construction: every run of a study names the same
    keys in the same order, a key never holds '=' and a value never holds '_' or '=' (they
    become %3D and %5F), so the name splits back into the same values; name_part is one to
    one ('%' itself becomes %25); the values of one key differ as texts and the seeds differ."""
    name = "_".join(f"{name_part(k, '+-_')}={name_part(v)}" for k, v in pairs)
    if scenario_seed is not None:
        name = f"{name}_scenario_seed={scenario_seed}" if name else \
            f"scenario_seed={scenario_seed}"
    return f"{name}_seed={seed}" if name else f"seed={seed}"


def run_name(pairs, seed, scenario_seed=None):
    """The full name, or, when longer than NAME_MAX, its start and '~' and a hash of the
    whole name: no uncut name holds a '~' (name_part writes it %7E), so only two cut names
    could ever be the same, when their starts and hashes are (see refuse_shared_cut_names)."""
    name = full_run_name(pairs, seed, scenario_seed)
    if len(name) > NAME_MAX:
        digest = hashlib.sha256(name.encode("utf-8")).hexdigest()[:16]
        name = f"{name[:NAME_MAX - 17]}~{digest}"
    return name


@dataclasses.dataclass
class Run:
    name: str
    seed: int
    values: list  # (column, value text) of each varied key
    gen_args: list  # the command lines to repeat the run in its folder, program name first
    run_args: list
    gen_staged: list  # gen_args as the sweep runs them: the outputs under temporary names
    outputs: list  # what the generator writes, under these names once complete
    folder: str
    scenario_seed: int = None  # the generator's seed, when the study gives them apart
    inputs: dict = dataclasses.field(default_factory=dict)  # input file: its sha256


def study_points(study):
    """The points of the grid, a value for every key, as an iterator over the product of the
    dimensions in the order of the file (generator, run, set)."""
    return itertools.product(*[[(d, v) for v in d.values] for d in study.dimensions])


def study_combinations(study):
    """The combinations whose runs differ in their run seed alone: each point of the grid,
    with each scenario seed when the study gives them apart. A sequential study decides how
    many seeds each of them runs."""
    for point in study_points(study):
        for scenario_seed in study.scenario_seeds or [None]:
            yield point, scenario_seed


def study_run_names(study):
    """Each combination, seed and run name of the study, one after the other, without the
    rest of the run."""
    for point, scenario_seed in study_combinations(study):
        pairs = [(d.key, value_text(v)) for d, v in point if d.varied]
        for seed in study.seeds:
            yield (point, scenario_seed), seed, run_name(pairs, seed, scenario_seed)


def combination_runs(study, combination):
    """The runs of one combination, one per seed, in the order of the seeds."""
    point, scenario_seed = combination
    return [make_run(study, point, seed, scenario_seed) for seed in study.seeds]


def study_runs(study):
    """Every run of the study, one after the other: each combination with every seed."""
    for combination in study_combinations(study):
        yield from combination_runs(study, combination)


def refuse_shared_cut_names(study):
    """Two runs could share a folder only when both names are cut and end in the same 64-bit
    hash: checked when the longest name can pass NAME_MAX, over a hash of each cut name (a
    number, not the name, so that the check stays small for a large study)."""
    varied = [d for d in study.dimensions if d.varied]
    longest = sum(len(name_part(d.key, "+-_")) + 2 +
                  max(len(name_part(value_text(v))) for v in d.values) for d in varied)
    longest += len("seed=") + len(str(max(study.seeds)))
    if study.scenario_seeds:
        longest += len("_scenario_seed=") + len(str(max(study.scenario_seeds)))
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


def option_text(study, d, v):
    """A generator option's value on the command line: a file it reads is named from the study
    file's folder, since the generator runs in the run folder."""
    if d.kind == "path":
        return os.path.normpath(os.path.join(study.folder, v))
    return value_text(v)


def makes_file(made, point):
    """Whether the generator writes the file of GEN_OUTPUTS at this point of the grid: without
    the option it comes with, or with that option at its default, it writes none."""
    if made.made_by is None:
        return True
    return any(d.section == "generator" and d.key == made.made_by and
               value_text(v) != d.default for d, v in point)


def make_run(study, point, seed, scenario_seed=None):
    """The run of one point of the grid (a value for every key) with one seed, and the
    generator's own seed when the study gives them apart (else the generator takes the
    run's seed)."""
    # The sweep has the generator write under temporary names and renames both files once
    # both are complete; the recorded command writes the final names, as a user repeats it.
    gen_seed = str(seed if scenario_seed is None else scenario_seed)
    gen = ["quillmarsh-gen", "--seed", gen_seed, "--output", SCENARIO]
    staged = ["quillmarsh-gen", "--seed", gen_seed, "--output", SCENARIO + ".tmp"]
    run = ["quillmarsh-run", study.scenario or SCENARIO, "--seed", str(seed), "--summary",
           SUMMARY, "--quiet", "--progress", "never"]
    inputs = {}
    outputs = [SCENARIO]
    if study.scenario:  # nothing to generate: the run reads the study's file
        gen, staged, outputs = [], [], []
        inputs[study.scenario] = study.digests.get(study.scenario)
    for d, v in point:
        if d.section == "generator":
            made = GEN_OUTPUTS.get(d.key)
            if made is not None:
                if v and makes_file(made, point):
                    gen += [f"--{d.key}", made.name]
                    staged += [f"--{d.key}", made.name + ".tmp"]
                    run += [f"--{made.run_option}", made.name]
                    outputs.append(made.name)
            else:
                text = option_text(study, d, v)
                gen += [f"--{d.key}", text]
                staged += [f"--{d.key}", text]
                if d.kind == "path":
                    inputs[text] = study.digests.get(text)
        elif d.section == "run":
            if d.kind == "output":
                if v:
                    run += [f"--{d.key}", RUN_OUTPUTS[d.key]]
            elif d.kind == "flag":
                if v:
                    run.append(f"--{d.key}")
            elif d.kind == "path":
                path = os.path.normpath(os.path.join(study.folder, v))
                run += [f"--{d.key}", path]
                inputs[path] = study.digests.get(path)
            else:
                run += [f"--{d.key}", value_text(v)]
        else:
            run += ["--set", f"{d.key}={value_text(v)}"]
    name = run_name([(d.key, value_text(v)) for d, v in point if d.varied], seed,
                    scenario_seed)
    return Run(name=name, seed=seed,
               values=[(d.column, value_text(v)) for d, v in point if d.varied],
               gen_args=gen, run_args=run, gen_staged=staged,
               outputs=outputs,
               folder=os.path.join(study.output, "runs", name), scenario_seed=scenario_seed,
               inputs=inputs)
