"""Collected statistics of a study: from results.csv, one row per combination of the varied
values with each figure's n, mean, standard deviation and 95% Student-t interval over the
seeds, and which varied values a row takes together when it is grouped by fewer of them.

The seeds are the replications of a combination, never a dimension of its own; quillmarsh-sweep
collect --aggregate writes the table and quillmarsh-plot sweep asks the same question, which
dimensions a picture pools over, through pooled_dimensions.
"""

import csv
import io
import math

from . import stats

__all__ = ["AGGREGATE", "SEED_COLUMNS", "varied_columns", "pooled_dimensions",
           "aggregate_name", "Aggregate", "aggregate_table"]

AGGREGATE = "aggregate.csv"  # beside results.csv; aggregate-by-NAME[-NAME...].csv with --by
# The columns of results.csv that hold a run's seeds: the replications, after its varied values.
SEED_COLUMNS = ("scenario_seed", "seed")
STATISTICS = ("n", "mean", "sd", "ci95_low", "ci95_high")  # the columns of each figure


def varied_columns(header):
    """The columns of a results.csv header that hold the varied values (those between run and
    the seeds), or None when the header has no seed column and so is no table of collect."""
    seeds = [i for i, name in enumerate(header) if name in SEED_COLUMNS]
    if not seeds:
        return None
    return [name for name in header[:seeds[0]] if name != "run"]


def pooled_dimensions(varied, kept):
    """The varied dimensions that a table or a picture grouped by the names kept takes
    together, in the order of varied. A header parameter is kept by its plain name and also
    by set.NAME or parameters.NAME, the names a folder of summaries gives it too."""
    named = set()
    for name in kept:
        if not name:
            continue
        named.add(name)
        for prefix in ("set.", "parameters."):
            if name.startswith(prefix) and name not in varied:
                named.add(name[len(prefix):])
    return [d for d in varied if d not in named]


def aggregate_name(by=None):
    """The aggregate table's file name: every combination, or grouped by the names of --by."""
    return AGGREGATE if not by else f"aggregate-by-{'-'.join(by)}.csv"


def number_text(value):
    """A float as the shortest text that reads back to it; empty for NaN (no value)."""
    return "" if math.isnan(value) else repr(float(value))


class Aggregate:
    """aggregate.csv as text (text), its row count (groups), the columns it groups by
    (grouped), the varied columns it pools over (pooled, with the values each takes),
    the figures with runs left out of their n ({figure: count}, in left_out), the columns that
    are not numbers and so have no statistics (not_numbers), and the runs it was made from."""

    def __init__(self):
        self.text = ""
        self.groups = 0
        self.grouped = []
        self.pooled = {}
        self.left_out = {}
        self.not_numbers = []
        self.runs = 0


def figure_values(cells):
    """A column's cells as floats (NaN for an empty cell: null or not in the run's summary), or
    None when a cell is not a number."""
    values = []
    for cell in cells:
        if cell == "":
            values.append(math.nan)
            continue
        try:
            value = float(cell)
        except ValueError:
            return None
        if not math.isfinite(value):
            return None
        values.append(value)
    return values


def aggregate_table(results_text, by=None):
    """The Aggregate of a results.csv text: one row per combination of the varied values in
    the order of the runs (or of the values of the columns by, pooling the others), with the
    runs of the row, then for each figure (each column after the seeds whose cells are numbers)
    FIGURE.n (runs with a value), FIGURE.mean, FIGURE.sd and the interval FIGURE.ci95_low,
    FIGURE.ci95_high at stats.LEVEL."""
    rows = list(csv.reader(io.StringIO(results_text)))
    header, rows = rows[0], rows[1:]
    varied = varied_columns(header)
    if varied is None:
        raise ValueError("not a table of quillmarsh-sweep collect: it has no seed column")
    grouped = list(varied if by is None else by)
    unknown = [name for name in grouped if name not in varied]
    if unknown:
        raise ValueError(f"'{unknown[0]}' is not a varied column (they are: "
                         f"{', '.join(varied) or 'none'})")
    pooled = pooled_dimensions(varied, grouped)
    first_figure = max(header.index(name) for name in SEED_COLUMNS if name in header) + 1
    figures = header[first_figure:]
    column = {name: i for i, name in enumerate(header)}

    result = Aggregate()
    result.grouped, result.runs = grouped, len(rows)
    for name in pooled:
        seen = []
        for row in rows:
            if row[column[name]] not in seen:
                seen.append(row[column[name]])
        result.pooled[name] = seen
    numeric = {}
    for figure in figures:
        values = figure_values([row[column[figure]] for row in rows])
        if values is None:
            result.not_numbers.append(figure)
            continue
        numeric[figure] = values
        missing = sum(1 for v in values if math.isnan(v))
        if missing:
            result.left_out[figure] = missing
    groups = {}  # the group's values: its rows' indices, in the order of the runs
    for i, row in enumerate(rows):
        groups.setdefault(tuple(row[column[name]] for name in grouped), []).append(i)

    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(grouped + ["pooled_over", "runs"] +
                    [f"{figure}.{s}" for figure in numeric for s in STATISTICS])
    for key, members in groups.items():
        cells = list(key) + [" ".join(pooled), len(members)]
        for values in numeric.values():
            s = stats.sample_statistics([values[i] for i in members])
            cells += [s.n, number_text(s.mean), number_text(s.sd), number_text(s.low),
                      number_text(s.high)]
        writer.writerow(cells)
    result.text = out.getvalue()
    result.groups = len(groups)
    return result


def aggregate_report(result, path):
    """The lines that say what the aggregate table at path holds: what each figure is over,
    what a row pools, which figures have runs without a value."""
    level = f"{stats.LEVEL * 100:g}%"
    per = f"one per {' x '.join(result.grouped)}" if result.grouped else "all runs in one"
    lines = [f"{path}: {result.groups} row(s), {per}, from {result.runs} runs; each figure "
             f"over the runs of its row: n (the runs with a value), mean, sd and the {level} "
             f"Student-t interval of the mean (ci95_low, ci95_high)"]
    if result.pooled:
        pooled = ", ".join(f"{name} ({len(values)} value{'s' if len(values) != 1 else ''}: "
                           f"{' '.join(values)})" for name, values in result.pooled.items())
        lines.append(f"{path}: pooled over {pooled}: a row's n, sd and interval are over "
                     f"the runs of every seed and every such value together")
    if result.left_out:
        lines.append(f"{path}: left out of n, runs without a value (null, or a summary "
                     f"without the figure):")
        lines += [f"  {figure}: {count} of {result.runs} runs"
                  for figure, count in result.left_out.items()]
    if result.not_numbers:
        lines.append(f"{path}: not numbers, no statistics: {', '.join(result.not_numbers)}")
    return lines
