"""quillmarsh-sweep collect: the summaries of a study's complete runs as one table,
OUTPUT/results.csv, and the runs that are not in it."""

import csv
import dataclasses
import importlib.util
import io
import math
import os
import sys

from .aggregate import SEED_COLUMNS, aggregate_name, aggregate_report, aggregate_table
from .formats import flatten
from .inputs import EXIT_FAILED, PROGRAM, escaped, fail
from .run_folder import FAILED, RESULTS, SUMMARY, read_json, run_state, write_atomically
from .stats import mean_confidence_interval
from .study import (combination_runs, load_study, refuse_results_over_inputs,
                    study_combinations, study_runs)
from .tools import Tools


# Summary entries that are not figures of the run: what the file is, and the inputs and
# parameters that the table shows in columns of their own.
SUMMARY_NOT_FIGURES = ("format", "format_version", "program", "version", "status", "seed",
                       "inputs", "set", "parameters")


def summary_figures(path):
    """The figures of a summary as the text it holds them in (numbers are not read as
    floats, so the table holds the summary's own digits)."""
    summary = read_json(path, parse_float=str, parse_int=str)
    if not isinstance(summary, dict):
        return {}
    figures = flatten({key: value for key, value in summary.items()
                       if key not in SUMMARY_NOT_FIGURES})
    return {key: "" if value is None else value for key, value in figures.items()}


@dataclasses.dataclass
class Decision:
    """Where a combination of a sequential study stands: its first `count` seeds are the runs
    that count; settled once their interval met the target (met) or count reached max."""
    count: int
    settled: bool
    met: bool = False
    mean: float = math.nan
    half_width: float = math.nan


def interval_meets(sequential, mean, half_width):
    """Whether the 95% interval is narrow enough: a half-width under until_ci, or under
    until_rel_ci times the mean's magnitude (an interval of no width always is)."""
    if math.isnan(half_width):
        return False
    if half_width == 0:
        return True
    limit = sequential.target * abs(mean) if sequential.relative else sequential.target
    return half_width < limit


class SequentialState:
    """Decides each combination of a sequential study from its complete runs, in the order of
    the seeds: it stops at the first count from min on whose interval meets the target, or at
    max. Runs past that count (a wave may have made some) do not count, so the decision is the
    same however the runs were spread over workers, waves and machines."""

    def __init__(self, study):
        self.study = study
        self.figures = {}  # run folder: the figure of its complete run

    def value(self, r):
        if r.folder in self.figures:
            return self.figures[r.folder]
        if run_state(r) != "complete":
            return None
        figure = self.study.sequential.figure
        figures = summary_figures(os.path.join(r.folder, SUMMARY))
        if figure not in figures:
            fail(f"{self.study.path}: seeds.figure: the summary of run {r.name} has no figure "
                 f"'{escaped(figure)}' (it has {', '.join(figures)})")
        text = figures[figure]
        if text == "":  # null: a figure the run could not give; left out of the interval
            value = math.nan
        else:
            try:
                value = float(text) if isinstance(text, str) else None
            except ValueError:
                value = None
            if value is None:
                fail(f"{self.study.path}: seeds.figure: '{escaped(figure)}' is not a number "
                     f"in the summary of run {r.name}")
        self.figures[r.folder] = value
        return value

    def decide(self, runs):
        sequential = self.study.sequential
        values = []
        for r in runs:
            value = self.value(r)
            if value is None:
                break
            values.append(value)
            if len(values) >= sequential.low:
                _, mean, _, half = mean_confidence_interval(values)
                met = interval_meets(sequential, mean, half)
                if met or len(values) == sequential.high:
                    return Decision(len(values), True, met, mean, half)
        return Decision(len(values), False)

    def wave(self, combinations, extra=0):
        """The runs to make next, and the count of combinations not settled: each such
        combination's next seeds up to min, else its next step seeds; at least extra."""
        sequential = self.study.sequential
        wave, open_count = [], 0
        for runs in combinations:
            decision = self.decide(runs)
            if decision.settled:
                continue
            open_count += 1
            n = decision.count
            more = max(sequential.low - n if n < sequential.low else sequential.step, extra)
            wave += runs[n:n + more]
        return wave, open_count


def sequential_combinations(study):
    """The runs of every combination of a sequential study, each in the order of its seeds."""
    return [combination_runs(study, c) for c in study_combinations(study)]


def target_text(sequential):
    if sequential.relative:
        return f"{sequential.target:g} of the mean"
    return f"{sequential.target:g}"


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
    seed_columns = (["scenario_seed"] if study.scenario_seeds else []) + ["seed"]
    taken = {"run", *seed_columns, *value_columns}
    columns = []
    for figure in figures_seen:
        columns.append(figure_column(figure, taken))
        taken.add(columns[-1])
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["run"] + value_columns + seed_columns + columns)
    for r, figures in rows:
        seeds = ([r.scenario_seed] if study.scenario_seeds else []) + [r.seed]
        writer.writerow([r.name] + [v for _, v in r.values] + seeds +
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


def sequential_runs(study):
    """The runs that collect takes from a sequential study: those that count in each
    combination, and the next one of a combination not settled yet (which is missing or
    failed); the count of combinations not settled."""
    state = SequentialState(study)
    runs, open_count = [], 0
    for combination in sequential_combinations(study):
        decision = state.decide(combination)
        runs += combination[:decision.count + (0 if decision.settled else 1)]
        open_count += not decision.settled
    return runs, open_count


def check_aggregate_groups(by, varied):
    """collect --by: varied columns of the study, each once; never a seed, which is what a
    row's statistics are over."""
    for name in by:
        if name in SEED_COLUMNS:
            fail(f"--by {name}: the seeds are the replications that each row's statistics are "
                 f"over, not a group")
        if name not in varied:
            fail(f"--by {escaped(name)}: not a varied value of the study (they are: "
                 f"{', '.join(varied) or 'none'})")
    if len(set(by)) != len(by):
        fail("--by names a column twice")


def write_aggregate(study, table, by):
    """Writes the aggregate table of results.csv beside it and says what it holds."""
    name = aggregate_name(by)
    refuse_results_over_inputs(study, name)
    path = os.path.join(study.output, name)
    result = aggregate_table(table, by)
    write_atomically(path, result.text)
    for line in aggregate_report(result, path):
        print(line if line.startswith(" ") else f"{PROGRAM}: {line}", file=sys.stderr)


def command_collect(args):
    study = load_study(args.study, Tools(args), args)
    if args.by and not args.aggregate:
        fail("collect: --by groups the table of --aggregate: give --aggregate too")
    if args.aggregate:
        check_aggregate_groups(args.by or [], [d.column for d in study.dimensions if d.varied])
        if importlib.util.find_spec("scipy") is None:
            print(f"{PROGRAM}: --aggregate needs scipy for this Python ({sys.executable}); on "
                  f"Debian: apt-get install python3-scipy", file=sys.stderr)
            return EXIT_FAILED
    open_count = 0
    if study.sequential:
        runs, open_count = sequential_runs(study)
    else:
        runs = list(study_runs(study))
    table, count, absent = results_table(study, runs)
    refuse_results_over_inputs(study)  # once more: the folder may have changed meanwhile
    os.makedirs(study.output, exist_ok=True)
    path = os.path.join(study.output, RESULTS)
    write_atomically(path, table)
    if study.sequential and open_count:
        print(f"{PROGRAM}: {path}: {count} runs; {open_count} combination(s) need more "
              f"runs before their interval of {study.sequential.figure} is settled",
              file=sys.stderr)
    elif study.sequential:
        print(f"{PROGRAM}: {path}: {count} runs, every combination settled", file=sys.stderr)
    else:
        print(f"{PROGRAM}: {path}: {count} of {len(runs)} runs", file=sys.stderr)
    if args.aggregate:
        write_aggregate(study, table, args.by)
    report_absent(absent, sys.stderr)
    return 0 if count == len(runs) else EXIT_FAILED
