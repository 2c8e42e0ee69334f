"""Bounded readers of the files that quillmarsh-plot draws: a scenario, quillmarsh-run's
summary, items, events and trace files, and a sweep's results.csv or folder of runs.

Each reader refuses a file that is not what it claims before it reads much of it: anything but
a regular file (a FIFO may never end, a device never does), a JSON file above MAX_JSON_BYTES, a
CSV file whose header or rows are not those of its kind. A refusal is an InputError whose
message names the file.
"""

import csv
import io
import json
import math
import os

import pandas as pd

from . import LoadError, Simulation, _core, formats
from .files import InputError, NotRegularFile, open_regular

__all__ = ["InputError", "MAX_JSON_BYTES", "read_scenario", "read_summary", "read_items",
           "read_events", "read_trace", "read_json_file", "read_csv_file", "runs_from_folder",
           "runs_from_csv"]

#: The "format" of the run.json that quillmarsh-sweep writes beside each run's summary.
SWEEP_RUN_FORMAT = "quillmarsh-sweep-run"
# Bounds on what an input may hold before it is taken for something else: a JSON file
# (summary, run record), the header line of a CSV file.
MAX_JSON_BYTES = 64 * 1024 * 1024
MAX_HEADER_BYTES = 64 * 1024


def open_input(path, what):
    """The file opened for reading in binary; anything but a regular file (a FIFO, a device
    such as /dev/zero, a folder) is refused: its end may never come."""
    try:
        return open_regular(path)
    except NotRegularFile as error:
        kind = "a folder" if error.is_dir else "not a regular file"
        raise InputError(f"cannot read the {what} {path}: it is {kind}") from None
    except OSError as error:
        raise InputError(f"cannot read the {what} {path}: {error.strerror}") from error


def read_bounded(path, what, limit):
    """The whole file as bytes, refused when it holds more than limit bytes."""
    with open_input(path, what) as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise InputError(f"{path}: not a {what}: it holds more than {limit // (1024 * 1024)} "
                         f"MiB")
    return data


def read_json_file(path, what):
    """A JSON file of at most MAX_JSON_BYTES; InputError for anything else."""
    data = read_bounded(path, what, MAX_JSON_BYTES)
    try:
        return json.loads(data.decode("utf-8"))
    except UnicodeDecodeError as error:
        raise InputError(f"cannot read the {what} {path}: {error}") from error
    except json.JSONDecodeError as error:
        raise InputError(f"{path}: not a JSON file: {error}") from error
    except RecursionError:
        raise InputError(f"{path}: not a {what}: its values are nested too deeply") from None


# --- the scenario ---------------------------------------------------------------------------

def read_scenario(path):
    """The area and the stations of a simulation file, as the simulator loads it: a dict of
    width, height, data_rate (KiB/s, as the file gives it) and stations (a list of dicts of
    id, x, y, heading and speed, by id), the positions from the corner of the area as the file
    gives them.

    The file goes through the simulator's own loader, so a file is refused here exactly when
    quillmarsh-run refuses it, with the loader's reason.
    """
    with open_input(path, "simulation file"):
        pass  # the program's own texts for a missing file, a folder, a FIFO, a device
    try:
        with Simulation(path) as simulation:
            width = float(simulation.params["area_width"])
            height = float(simulation.params["area_height"])
            data_rate = simulation.params["data_rate"]
            count = len(simulation.stations)
    except LoadError as error:
        where = f" at line {error.line}" if error.line is not None else ""
        raise InputError(f"cannot read the simulation file {path}{where}: "
                         f"{error.message or error}") from None
    try:
        records = _core.station_records(os.fspath(path))
    except ValueError as error:  # the file changed since it was loaded
        raise InputError(f"cannot read the simulation file {path}: {error}") from None
    if len(records) != count:
        raise InputError(f"{path}: the simulation file changed while it was read")
    stations = sorted(records, key=lambda s: s["id"])
    return {"width": width, "height": height, "data_rate": data_rate, "stations": stations}


# --- quillmarsh-run's files -----------------------------------------------------------------

def check_csv_rows(f, path, what, columns=None):
    """Reads the CSV file through once: its header (the columns given, when given) and rows
    of the header's width, each row bounded by the csv module's field size limit. A file
    that is not what it claims is refused before pandas reads all of it. Returns the
    header."""
    first = f.readline(MAX_HEADER_BYTES + 1)
    if len(first) > MAX_HEADER_BYTES:
        raise InputError(f"{path}: not a {what}: its first line is longer than "
                         f"{MAX_HEADER_BYTES // 1024} KiB")
    if not first.strip():
        raise InputError(f"{path}: the {what} is empty: it has no header line")
    try:
        text = io.TextIOWrapper(f, encoding="utf-8", newline="")
        header = next(csv.reader([first.decode("utf-8")]))
        if columns is not None and header != list(columns):
            raise InputError(f"{path}: not a quillmarsh-run {what}: its header is "
                             f"'{','.join(header)}', expected '{','.join(columns)}'")
        for number, row in enumerate(csv.reader(text), start=2):
            if row and len(row) != len(header):
                raise InputError(f"{path}: line {number} has {len(row)} fields, the header "
                                 f"{len(header)}")
        text.detach()
    except UnicodeDecodeError as error:
        raise InputError(f"cannot read the {what} {path}: {error}") from error
    except csv.Error as error:
        raise InputError(f"{path}: not a {what}: {error}") from error
    f.seek(0)
    return header


def read_csv_file(path, columns, what, **options):
    """A CSV file of the columns given (all columns when None) as a DataFrame."""
    with open_input(path, what) as f:
        check_csv_rows(f, path, what, columns)
        try:
            return pd.read_csv(f, **options)
        except (OSError, UnicodeDecodeError, pd.errors.ParserError) as error:
            raise InputError(f"cannot read the {what} {path}: {error}") from error


def read_items(path):
    """quillmarsh-run's items file as a DataFrame, its columns checked."""
    # The files hold numbers that round-trip; pandas' faster parser would change the last
    # digits.
    items = read_csv_file(path, formats.ITEM_COLUMNS, "items file", keep_default_na=False,
                          na_values=[""], float_precision="round_trip")
    if items.empty:  # a run without traffic: pandas cannot tell the columns' type
        return items.astype(float)
    for column in ("scheduled_time", "issued", "delivered"):
        if items[column].isna().any():
            raise InputError(f"{path}: a row has no {column}")
    for column in formats.ITEM_COLUMNS:
        if not pd.api.types.is_numeric_dtype(items[column]):
            raise InputError(f"{path}: the column {column} holds something that is not a "
                             f"number")
    return items


def read_events(path):
    """quillmarsh-run's events file as a DataFrame, its message types and statuses checked."""
    events = read_csv_file(path, formats.EVENT_COLUMNS, "events file",
                           dtype={"message_type": str, "status": str},
                           keep_default_na=False, na_values=[""],
                           float_precision="round_trip")
    if events.empty:
        return events.astype({c: float for c in formats.EVENT_COLUMNS
                              if c not in ("message_type", "status")})
    for column, known in (("message_type", formats.MESSAGE_TYPES),
                          ("status", formats.STATUSES)):
        unknown = sorted(set(events[column]) - set(known), key=str)
        if unknown:
            raise InputError(f"{path}: unknown {column} '{unknown[0]}' (known: "
                             f"{', '.join(known)})")
    for column in ("time", "from", "to", "source", "station"):
        if not pd.api.types.is_numeric_dtype(events[column]):
            raise InputError(f"{path}: the column {column} holds something that is not a "
                             f"number")
    return events


def read_trace(path):
    """quillmarsh-run's --trace file as a DataFrame (time, station, x, y, inside, reason),
    its columns and reasons checked; the positions are the simulation's, the area centred on
    the origin."""
    trace = read_csv_file(path, formats.TRACE_COLUMNS, "trace file",
                          dtype={"reason": str}, keep_default_na=False, na_values=[""],
                          float_precision="round_trip")
    if trace.empty:
        raise InputError(f"{path}: not a quillmarsh-run trace file: it has no rows")
    for column in ("time", "station", "x", "y", "inside"):
        if (not pd.api.types.is_numeric_dtype(trace[column]) or trace[column].isna().any()
                or not trace[column].map(math.isfinite).all()):
            raise InputError(f"{path}: not a quillmarsh-run trace file: the column {column} "
                             f"holds something that is not a finite number")
    if not trace["inside"].isin([0, 1]).all() or not (trace["station"] % 1 == 0).all():
        raise InputError(f"{path}: not a quillmarsh-run trace file: a station or an inside "
                         f"flag is not a whole number (inside is 0 or 1)")
    unknown = sorted(set(trace["reason"]) - set(formats.TRACE_REASONS), key=str)
    if unknown:
        raise InputError(f"{path}: not a quillmarsh-run trace file: unknown reason "
                         f"'{unknown[0]}' (known: {', '.join(formats.TRACE_REASONS)})")
    return trace.astype({"station": "int64", "inside": "int64"})


def read_summary(path):
    """quillmarsh-run's JSON summary as a dict, its format and version checked."""
    summary = read_json_file(path, "summary")
    if not isinstance(summary, dict) or summary.get("format") != formats.SUMMARY_FORMAT:
        raise InputError(f"{path}: not a quillmarsh-run summary (no \"format\": "
                         f"\"{formats.SUMMARY_FORMAT}\")")
    version = summary.get("format_version")
    if isinstance(version, bool) or version not in formats.SUMMARY_FORMAT_READ_VERSIONS:
        versions = formats.SUMMARY_FORMAT_READ_VERSIONS
        raise InputError(f"{path}: summary format version {version} is not supported (this "
                         f"program reads versions {versions[0]} to {versions[-1]})")
    return summary


# --- many runs ------------------------------------------------------------------------------

def sweep_values(folder):
    """The varied values that quillmarsh-sweep records in a run folder's run.json, by name;
    empty when there is no such file."""
    path = os.path.join(folder, "run.json")
    if not os.path.lexists(path):
        return {}
    record = read_json_file(path, "run record")
    if not isinstance(record, dict) or record.get("format") != SWEEP_RUN_FORMAT:
        return {}
    values = record.get("values")
    return values if isinstance(values, dict) else {}


def runs_from_folder(folder):
    """(runs, skipped): one row per complete summary.json below folder (in path order) as a
    DataFrame, empty when there is none, and the count of summaries of incomplete runs left out. A row holds every
    flattened figure, the parameters under their plain names, and the varied values of
    run.json (generator options among them, which a summary does not hold); runs.attrs["varied"]
    names those varied values, None when no run has a run.json."""
    paths = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        if "summary.json" in files:
            paths.append(os.path.join(root, "summary.json"))
    paths.sort()
    rows = []
    skipped = 0
    varied = None  # the names of the varied values of run.json, once a run has one
    for path in paths:
        summary = read_summary(path)
        if summary.get("status") != "complete":
            skipped += 1
            continue
        row = formats.flatten(summary)
        # A plain name is the value as quillmarsh-sweep or --set wrote it (the simulation
        # file's units), else the value the run used.
        values = sweep_values(os.path.dirname(path))
        if values or os.path.lexists(os.path.join(os.path.dirname(path), "run.json")):
            varied = (varied or []) + [name for name in values if name not in (varied or [])]
        for key in ("set", "parameters"):
            if isinstance(summary.get(key), dict):
                values = {**summary[key], **values}
        row.update({name: value for name, value in values.items() if name not in row})
        rows.append(row)
    frame = pd.DataFrame(rows)
    frame.attrs["varied"] = varied
    return frame, skipped


def runs_from_csv(path):
    """A sweep's results.csv (one row per run) as a DataFrame."""
    table = read_csv_file(path, None, "results file", float_precision="round_trip")
    if table.empty:
        raise InputError(f"{path}: no runs in this file")
    return table
