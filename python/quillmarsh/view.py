"""quillmarsh-view: one run of quillmarsh-run as a single HTML page that plays it back.

  quillmarsh-view TRACE.csv [--events FILE] [--items FILE] [--summary FILE | --scenario FILE]
                  -o RUN.html

The page shows the stations moving as the trace gives them, every transmission of the events
file while it is on the air, and the path of each traffic item of the items file. It is one
self-contained file: its script and styles are inline and its data is embedded as compressed
columns, so it opens from disk, offline, in any current browser, and can be sent as it is.

The area, the data rate (for how long a transmission is on the air) and the radio range (for a
station's neighbours) come from the run's --summary file, which records the parameters the run
used, --set included; or from the simulation file (--scenario), read through the simulator's
own loader. Without either, the page takes the parameters' defaults and frames the positions.
"""

import argparse
import base64
import gzip
import html as html_text
import importlib
import json
import math
import os
import sys
import tempfile

from . import __version__, _core, formats
from ._lazy import LazyModule
from .files import InputError

# numpy and pandas load on first use, so that --help and the command line's refusals answer
# without them; a page needs both.
np = LazyModule("numpy")
pd = LazyModule("pandas")
readers = LazyModule("quillmarsh.readers")


def libraries_error():
    """The words of the ImportError of numpy, pandas or the readers; None when they load."""
    try:
        importlib.import_module("numpy")
        importlib.import_module("pandas")
        importlib.import_module("quillmarsh.readers")
    except ImportError as error:
        return error
    return None

PROGRAM = "quillmarsh-view"
PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "view_page")
#: The format of the data block that a page embeds; its script reads this version only.
PAGE_DATA_FORMAT = "quillmarsh-view-data"
PAGE_DATA_VERSION = 1
# The parameters that the page needs, by their names in the summary and the simulation file.
PAGE_PARAMETERS = ("area_width", "area_height", "data_rate", "max_path_loss",
                   "path_loss_factor", "end_time")

__all__ = ["UsageError", "build_page_data", "write_page", "main"]


class UsageError(Exception):
    """A command line that names no usable set of inputs."""


# --- the run's parameters -------------------------------------------------------------------

def parameter_defaults():
    """The defaults of the parameters the page needs, in file units, and each one's factor
    from the file's unit to the simulator's (1024 for data_rate: KiB/s to bytes/s)."""
    table = {row["name"]: row for row in _core.parameter_table()}
    return ({name: float(table[name]["default"]) for name in PAGE_PARAMETERS},
            {name: float(table[name]["file_unit"]) for name in PAGE_PARAMETERS})


def parameters_from_summary(path):
    """The parameters of a quillmarsh-run summary (file units) and whether the run loaded a
    path loss file (then the distance test does not say who hears whom)."""
    summary = readers.read_summary(path)
    given = summary.get("parameters")
    if not isinstance(given, dict):
        raise InputError(f"{path}: not a quillmarsh-run summary: it has no \"parameters\"")
    values = {}
    for name in PAGE_PARAMETERS:
        value = given.get(name)
        if isinstance(value, bool) or not isinstance(value, (int, float)) \
                or not math.isfinite(value):
            raise InputError(f"{path}: not a quillmarsh-run summary: its parameter {name} is "
                             f"not a number")
        values[name] = float(value)
    inputs = summary.get("inputs") if isinstance(summary.get("inputs"), dict) else {}
    return values, inputs.get("path_loss_file") is not None


def parameters_from_scenario(path):
    """The parameters of a simulation file as the simulator loads it (file units)."""
    readers.read_scenario(path)  # the loader's own refusal, naming the file
    from .simulation import Simulation
    with Simulation(path) as simulation:
        params = simulation.params
        return {name: float(params[name]) for name in PAGE_PARAMETERS}, False


# --- the columns ----------------------------------------------------------------------------

def int_column(values, what, path):
    """Whole numbers as the narrowest signed typed array that holds them all."""
    values = np.asarray(values, dtype=np.float64)
    if values.size and (not np.isfinite(values).all() or (values % 1 != 0).any()):
        raise InputError(f"{path}: the column {what} holds something that is not a whole "
                         f"number")
    low = values.min() if values.size else 0
    high = values.max() if values.size else 0
    for dtype in (np.int8, np.int16, np.int32):
        info = np.iinfo(dtype)
        if info.min <= low and high <= info.max:
            return values.astype(dtype)
    raise InputError(f"{path}: the column {what} holds a number beyond 32 bits")


class Blob:
    """Typed columns packed one after the other, each at a multiple of 8 bytes so that the
    page views them in place; columns() describes them for the page."""

    TYPE_NAMES = {np.dtype(np.float64): "f64", np.dtype(np.int8): "i8",
                  np.dtype(np.int16): "i16", np.dtype(np.int32): "i32",
                  np.dtype(np.uint8): "u8"}

    def __init__(self):
        self.parts = []
        self.size = 0
        self.layout = {}

    def add(self, name, array):
        array = np.ascontiguousarray(array)
        data = array.astype(array.dtype.newbyteorder("<"), copy=False).tobytes()
        self.layout[name] = {"type": self.TYPE_NAMES[array.dtype], "offset": self.size,
                             "length": int(array.size)}
        self.parts.append(data)
        self.size += len(data)
        padding = -self.size % 8
        if padding:
            self.parts.append(bytes(padding))
            self.size += padding

    def packed(self):
        """The columns gzip-compressed (no time stamp: the same inputs, the same bytes) in
        base64."""
        raw = b"".join(self.parts)
        return base64.b64encode(gzip.compress(raw, compresslevel=6, mtime=0)).decode("ascii")


def retransmissions(events, starts):
    """1 for a Data event whose packet (message id, from, to, hop sender and receiver, hop
    count) was already on the air in an earlier transmission of the same sender, else 0.
    Only a Data packet carries an identity in the events file: the Acks of one pair of
    stations, say, all look alike."""
    keys = [events[c] for c in ("message_id", "from", "to", "source", "destination",
                                 "hops_count")]
    first = pd.Series(starts, index=events.index).groupby(keys, sort=False).transform("min")
    data = (events["message_type"] == "data").to_numpy()
    return (data & (starts > first.to_numpy())).astype(np.uint8)


def build_page_data(trace_path, events_path=None, items_path=None, summary_path=None,
                    scenario_path=None):
    """(meta, packed): the page's description of the run (a JSON-ready dict) and its columns
    packed by Blob.packed(). InputError names the file that cannot be read."""
    defaults, units = parameter_defaults()
    path_loss = False
    source = "defaults"
    if summary_path is not None:
        params, path_loss = parameters_from_summary(summary_path)
        source = "summary"
    elif scenario_path is not None:
        params, path_loss = parameters_from_scenario(scenario_path)
        source = "scenario"
    else:
        params = defaults
    trace = readers.read_trace(trace_path)
    events = readers.read_events(events_path) if events_path is not None else None
    items = readers.read_items(items_path) if items_path is not None else None

    blob = Blob()
    ids = np.unique(trace["station"].to_numpy())
    # Every sample time has a row for every station, so a file cut at the end of a line
    # shows as a last sample that lists too few.
    samples = trace.loc[trace["reason"] == "sample"].groupby("time", sort=True).size()
    short = samples[samples != len(ids)]
    if len(short):
        raise InputError(f"{trace_path}: the trace is cut short or not of one run: its sample "
                         f"at time {short.index[0]!r} lists {short.iloc[0]} of the {len(ids)} "
                         f"stations")
    order = np.lexsort((np.arange(len(trace)), trace["time"].to_numpy(),
                        trace["station"].to_numpy()))
    by_station = trace.iloc[order]
    index = np.searchsorted(ids, by_station["station"].to_numpy())
    starts = np.searchsorted(index, np.arange(len(ids) + 1)).astype(np.int32)
    blob.add("station_ids", int_column(ids, "station", trace_path))
    blob.add("trace_first", starts)
    blob.add("trace_time", by_station["time"].to_numpy(np.float64))
    blob.add("trace_x", by_station["x"].to_numpy(np.float64))
    blob.add("trace_y", by_station["y"].to_numpy(np.float64))
    blob.add("trace_inside", by_station["inside"].to_numpy(np.uint8))
    reasons = {name: i for i, name in enumerate(formats.TRACE_REASONS)}
    blob.add("trace_reason", by_station["reason"].map(reasons).to_numpy(np.uint8))
    trace_end = float(trace["time"].max())

    types = list(formats.MESSAGE_TYPES)
    statuses = list(formats.STATUSES)
    event_count = 0
    if events is not None:
        event_count = len(events)
        times = events["time"].to_numpy(np.float64)
        if event_count and (not np.isfinite(times).all() or (np.diff(times) < 0).any()):
            raise InputError(f"{events_path}: not a quillmarsh-run events file: its times "
                             f"are not finite and in order")
        known = set(ids.tolist()) | {formats.UNASSIGNED_ID, -1}
        for column in ("source", "station"):
            values = events[column].fillna(formats.UNASSIGNED_ID)
            unknown = sorted(set(values.astype(np.int64).tolist()) - known)
            if unknown:
                raise InputError(f"{events_path}: the station {unknown[0]} of its column "
                                 f"{column} is not in the trace {trace_path}: the files are "
                                 f"not of the same run")
        rate = params["data_rate"] * units["data_rate"]
        sizes = events["size"].to_numpy(np.float64)
        delivered = (events["status"] == "delivered").to_numpy()
        starts_on_air = np.where(delivered, times - sizes / rate, times)
        blob.add("event_time", times)
        blob.add("event_type", events["message_type"].map(
            {name: i for i, name in enumerate(types)}).to_numpy(np.uint8))
        blob.add("event_status", events["status"].map(
            {name: i for i, name in enumerate(statuses)}).to_numpy(np.uint8))
        for column in ("from", "to", "source", "destination", "station", "message_id", "size",
                       "hops_count"):
            values = events[column].fillna(formats.UNASSIGNED_ID)
            blob.add(f"event_{column}", int_column(values, column, events_path))
        blob.add("event_retransmission", retransmissions(events, starts_on_air))
    item_count = 0
    if items is not None:
        item_count = len(items)
        for column in formats.ITEM_COLUMNS:
            values = items[column].to_numpy(np.float64)
            if column in ("source", "destination", "message_id", "payload_bytes", "issued",
                          "delivered", "path_length"):
                values = np.nan_to_num(values, nan=-1)
                blob.add(f"item_{column}", int_column(values, column, items_path))
            else:
                blob.add(f"item_{column}", values)

    scale = units["data_rate"]
    meta = {
        "format": PAGE_DATA_FORMAT,
        "format_version": PAGE_DATA_VERSION,
        "program": f"{PROGRAM} {__version__}",
        "files": {"trace": os.path.basename(trace_path),
                  "events": os.path.basename(events_path) if events_path else None,
                  "items": os.path.basename(items_path) if items_path else None},
        "parameters_from": source,
        "area": {"width": params["area_width"] * units["area_width"],
                 "height": params["area_height"] * units["area_height"]},
        "data_rate_bytes_per_s": params["data_rate"] * scale,
        # Without a path loss file a station hears another when
        # path_loss_factor * d^2 <= max_path_loss; with one, the page shows no neighbours.
        "max_path_loss": None if path_loss else params["max_path_loss"],
        "path_loss_factor": params["path_loss_factor"],
        "end_time": max(params["end_time"] * units["end_time"], trace_end),
        "stations": int(len(ids)),
        "events": int(event_count),
        "items": int(item_count),
        "message_types": [[name, formats.MESSAGE_TYPES[name]] for name in types],
        "statuses": [[name, formats.STATUSES[name]] for name in statuses],
        "trace_reasons": list(formats.TRACE_REASONS),
        "unassigned_id": formats.UNASSIGNED_ID,
        "columns": blob.layout,
    }
    return meta, blob.packed()


# --- the page -------------------------------------------------------------------------------

def read_page_part(name):
    with open(os.path.join(PAGE_DIR, name), encoding="utf-8") as f:
        return f.read()


def page_text(meta, packed):
    """The whole HTML page: the template with its styles, script and data inline."""
    data = json.dumps(meta, separators=(",", ":"), sort_keys=True)
    # "</" inside an inline script would end it; JSON allows the escape "<\/".
    data = data.replace("</", "<\\/")
    html = read_page_part("page.html")
    for marker, text in (("/*@STYLE@*/", read_page_part("view.css")),
                         ("/*@SCRIPT@*/", read_page_part("view.js")),
                         ("@META@", data), ("@DATA@", packed),
                         ("@TITLE@", html_text.escape(meta["files"]["trace"]))):
        before, found, after = html.partition(marker)
        if not found:
            raise RuntimeError(f"the page template has no {marker}")
        html = before + text + after
    return html


def write_page(path, meta, packed):
    """Writes the page under a temporary name beside path and renames it once complete, so
    that no half-written page ever takes the name."""
    text = page_text(meta, packed)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", suffix=".tmp",
                                     dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# --- the command line -----------------------------------------------------------------------

def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        usage=f"{PROGRAM} TRACE.csv [--events FILE] [--items FILE] "
              f"[--summary FILE | --scenario FILE] -o RUN.html",
        description="Writes one self-contained HTML page that plays back a run of "
                    "quillmarsh-run: the stations moving as its --trace file gives them, "
                    "each transmission of its --events file while it is on the air, and the "
                    "path of each traffic item of its --items file. The page needs no "
                    "network and opens from disk in a current browser.",
        epilog="The area, the data rate and the radio range come from --summary (the "
               "parameters the run used) or --scenario (the simulation file); without "
               "either, the page uses the parameters' defaults. The page is written under "
               "a temporary name and renamed once complete. Exit status: 0 when the page "
               "is written, 1 when an input cannot be read or the page cannot be written, "
               "2 for bad options.")
    parser.add_argument("trace", metavar="TRACE.csv", help="the run's --trace file")
    parser.add_argument("-e", "--events", metavar="FILE", help="the run's --events file")
    parser.add_argument("-i", "--items", metavar="FILE", help="the run's --items file")
    parser.add_argument("-s", "--summary", metavar="FILE",
                        help="the run's --summary file: area, data rate and radio range")
    parser.add_argument("--scenario", metavar="FILE",
                        help="the run's simulation file, instead of --summary")
    parser.add_argument("-o", "--output", metavar="RUN.html", required=True,
                        help="the page to write")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.summary is not None and args.scenario is not None:
        parser.print_usage(sys.stderr)
        print(f"{PROGRAM}: error: give --summary or --scenario, not both", file=sys.stderr)
        return 2
    library_error = libraries_error()
    if library_error is not None:
        print(f"{PROGRAM}: needs numpy and pandas for this Python ({sys.executable}): "
              f"{library_error}; on Debian: apt-get install python3-pandas", file=sys.stderr)
        return 1
    try:
        meta, packed = build_page_data(args.trace, args.events, args.items, args.summary,
                                       args.scenario)
        write_page(args.output, meta, packed)
    except InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: cannot write {args.output}: {error.strerror or error}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
