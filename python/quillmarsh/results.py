"""quillmarsh-sweep collect: the summaries of a study's complete runs as one table,
OUTPUT/results.csv, and the runs that are not in it."""

import csv
import importlib.util
import io
import os
import sys

from .aggregate import SEED_COLUMNS, aggregate_name, aggregate_report, aggregate_table
from .formats import flatten
from .inputs import EXIT_FAILED, PROGRAM, escaped, fail
from .run_folder import FAILED, RESULTS, SUMMARY, read_json, run_state, write_atomically
from .study import load_study, refuse_results_over_inputs, study_runs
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
    runs = list(study_runs(study))
    table, count, absent = results_table(study, runs)
    refuse_results_over_inputs(study)  # once more: the folder may have changed meanwhile
    os.makedirs(study.output, exist_ok=True)
    path = os.path.join(study.output, RESULTS)
    write_atomically(path, table)
    print(f"{PROGRAM}: {path}: {count} of {len(runs)} runs", file=sys.stderr)
    if args.aggregate:
        write_aggregate(study, table, args.by)
    report_absent(absent, sys.stderr)
    return 0 if count == len(runs) else EXIT_FAILED
