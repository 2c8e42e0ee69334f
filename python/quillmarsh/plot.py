"""quillmarsh-plot: pictures of Quillmarsh runs, as PNG and SVG.

  quillmarsh-plot run --sim FILE [--summary FILE] [--items FILE] [--events FILE] [--out DIR]
  quillmarsh-plot sweep RESULTS.csv|FOLDER --x NAME --y FIGURE [--y FIGURE ...] [--out DIR]

"run" draws one run of quillmarsh-run: the topology, delivery ratio and delay over time, the
delay distribution and the transmission events by status. "sweep" draws a summary figure
against a varied parameter over many runs: the mean over the seeds with a 95% confidence
interval. With --data every picture gets a CSV file of the numbers it shows.

The interpreter is Debian's /usr/bin/python3, for which python3-matplotlib and python3-pandas
install the libraries.
"""

import argparse
import csv
import io
import json
import math
import os
import stat
import sys

try:
    import matplotlib

    matplotlib.use("Agg")  # files only, never a display
    import matplotlib.collections
    import matplotlib.pyplot as plt
    import matplotlib.ticker
    import pandas as pd
except ImportError as error:  # reported after the command line is read, so --help still works
    LIBRARY_ERROR = error
else:
    LIBRARY_ERROR = None

PROGRAM = "quillmarsh-plot"
VERSION = "1.1.2"

ITEM_COLUMNS = ["source", "destination", "message_id", "payload_bytes", "scheduled_time",
                "issued", "delivered", "issued_time", "delivery_time", "delay_s", "path_length"]
EVENT_COLUMNS = ["time", "message_type", "from", "to", "source", "destination", "station",
                 "message_id", "size", "hops_count", "status"]
MESSAGE_TYPES = ["search_request", "search_response", "data", "ack"]
MESSAGE_TYPE_TEXTS = {"search_request": "Search request", "search_response": "Search response",
                      "data": "Data", "ack": "Ack"}
STATUSES = ["delivered", "collision", "out_of_range", "hops_limit_reached"]
STATUS_TEXTS = {"delivered": "Delivered", "collision": "Collision",
                "out_of_range": "Out of range", "hops_limit_reached": "Hops limit reached"}
SUMMARY_FORMAT = "quillmarsh-run-summary"
SWEEP_RUN_FORMAT = "quillmarsh-sweep-run"
UNASSIGNED_ID = -2
FORMATS = ("png", "svg")
MAX_TIME_BINS = 20
# Bounds on what an input may hold before it is taken for something else: a JSON file
# (summary, run record), a word of a simulation file, the header line of a CSV file.
MAX_JSON_BYTES = 64 * 1024 * 1024
MAX_WORD_BYTES = 4096
MAX_HEADER_BYTES = 64 * 1024
READ_CHUNK_BYTES = 1 << 16

# Two-sided 95% quantiles of Student's t distribution, t(0.975, df), for df = 1 to 30.
T_975 = (12.706204736, 4.302652730, 3.182446305, 2.776445105, 2.570581836, 2.446911851,
         2.364624252, 2.306004135, 2.262157163, 2.228138852, 2.200985160, 2.178812830,
         2.160368656, 2.144786688, 2.131449546, 2.119905299, 2.109815578, 2.100922040,
         2.093024054, 2.085963447, 2.079613845, 2.073873068, 2.068657610, 2.063898562,
         2.059538553, 2.055529439, 2.051830516, 2.048407142, 2.045229642, 2.042272456)
# Beyond the table the quantile is interpolated linearly in 1/df between these points; the
# error stays below 0.001.
T_975_TAIL = ((30, 2.042272456), (40, 2.021075390), (60, 2.000297822), (120, 1.979930405),
              (math.inf, 1.959963985))

# Units of the summary figures, by the first part of their flattened name.
FIGURE_UNITS = {"simulated_time": "s", "end_time": "s", "wall_time_s": "s", "steps": "steps",
                "log_events": "events", "delay_s": "s", "path_length": "hops",
                "throughput_bps": "bit/s", "goodput_bps": "bit/s",
                "delivery_ratio": "share, 0 to 1"}
# Units of the header parameters, as the simulation file, --set and a summary's "parameters"
# write them.
PARAMETER_UNITS = {"area_width": "length units", "area_height": "length units",
                   "path_loss_factor": "per squared length unit", "buffer_size": "bytes",
                   "routing_table_size": "routes", "route_lifetime": "s",
                   "discovery_attempts": "repetitions", "discovery_timeout": "s",
                   "retry_limit": "transmissions", "ack_timeout": "s", "end_time": "s",
                   "data_rate": "1024 bytes/s",
                   # options of quillmarsh-gen, which quillmarsh-sweep varies under these names
                   "stations": "stations", "width": "length units", "height": "length units",
                   "min-speed": "length units/s", "max-speed": "length units/s",
                   "leave-share": "share of the stations", "flows": "flows",
                   "packets": "packets per flow", "payload": "bytes", "start": "s",
                   "start-spread": "s", "interval": "s", "hops-limit": "hops",
                   "end-time": "s", "frame-interval": "s"}


class UsageError(Exception):
    """A command line that names something the inputs do not have: exit status 2."""


class InputError(Exception):
    """An input that cannot be read or is not what it should be: exit status 1."""


# --- small helpers -------------------------------------------------------------------------

def t_quantile_975(df):
    """t(0.975, df) for df >= 1 (from the table, interpolated beyond df 30)."""
    if df < 1:
        raise ValueError("a t quantile needs at least one degree of freedom")
    if df <= len(T_975):
        return T_975[df - 1]
    for (lo_df, lo_t), (hi_df, hi_t) in zip(T_975_TAIL, T_975_TAIL[1:]):
        if df <= hi_df:
            share = (1 / lo_df - 1 / df) / (1 / lo_df - 1 / hi_df)
            return lo_t + share * (hi_t - lo_t)
    return T_975_TAIL[-1][1]


def mean_confidence_interval(values):
    """(n, mean, standard deviation, half width of the 95% interval) of the values that are
    not NaN; the deviation and the half width are NaN below two values, the mean below one."""
    finite = [v for v in values if not math.isnan(v)]
    n = len(finite)
    if n == 0:
        return 0, math.nan, math.nan, math.nan
    mean = math.fsum(finite) / n
    if n == 1:
        return 1, mean, math.nan, math.nan
    sd = math.sqrt(math.fsum((v - mean) ** 2 for v in finite) / (n - 1))
    return n, mean, sd, t_quantile_975(n - 1) * sd / math.sqrt(n)


def flatten(obj, prefix=""):
    """{"a": {"b": 1}} -> {"a.b": 1}; lists and plain values are leaves."""
    flat = {}
    for key, value in obj.items():
        name = prefix + key
        if isinstance(value, dict):
            flat.update(flatten(value, name + "."))
        else:
            flat[name] = value
    return flat


def nice_bin_width(first, last, max_bins=MAX_TIME_BINS):
    """The smallest of 1, 2, 5 times a power of ten whose bins, aligned on multiples of the
    width, cover first..last in at most max_bins bins."""
    for exponent in range(-3, 10):
        for mantissa in (1, 2, 5):
            width = mantissa * 10.0 ** exponent
            if math.floor(last / width) - math.floor(first / width) + 1 <= max_bins:
                return width
    return 10.0 ** 10


def format_number(value):
    """CSV text of a number: shortest round-trip form, integers without a point, empty for
    NaN or None."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, int):
        return str(value)
    value = float(value)
    if math.isnan(value):
        return ""
    if value.is_integer() and abs(value) < 2 ** 53:
        return str(int(value))
    return repr(value)


def write_table(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        for row in rows:
            writer.writerow([format_number(v) for v in row])


def figure_unit(name):
    """The unit of a flattened summary figure, or of a header parameter; None when unknown."""
    if name.startswith("set."):
        name = name[len("set."):]
    if name.startswith("parameters."):
        name = name[len("parameters."):]
    if name in PARAMETER_UNITS:
        return PARAMETER_UNITS[name]
    head, _, tail = name.partition(".")
    if head in FIGURE_UNITS:
        return FIGURE_UNITS[head]
    if head == "scheduling":
        return "payload bytes" if tail.endswith(".bytes") else "packets"
    if head == "transmissions":
        return "transmission events"
    if head == "packet_types":
        return "bytes on air" if tail.endswith(".bytes") else "delivered transmissions"
    return None


def axis_label(name):
    unit = figure_unit(name)
    return f"{name} ({unit})" if unit and unit != name else name


# --- reading the inputs --------------------------------------------------------------------

def open_input(path, what):
    """The file opened for reading in binary. A FIFO is opened without waiting for a writer,
    and anything but a regular file (a FIFO, a device such as /dev/zero, a folder) is
    refused: its end may never come."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as error:
        raise InputError(f"cannot read the {what} {path}: {error.strerror}") from error
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            kind = "a folder" if stat.S_ISDIR(mode) else "not a regular file"
            raise InputError(f"cannot read the {what} {path}: it is {kind}")
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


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


def words_of(f, path):
    """The whitespace-separated words of a file, read in chunks: memory stays bounded by
    MAX_WORD_BYTES whatever the file holds."""
    rest = b""
    while chunk := f.read(READ_CHUNK_BYTES):
        words = (rest + chunk).split()
        # A word at the very end of the chunk may go on in the next one.
        rest = words.pop() if words and not chunk[-1:].isspace() else b""
        if len(rest) > MAX_WORD_BYTES:
            raise InputError(f"{path}: not a simulation file: it holds a word of more than "
                             f"{MAX_WORD_BYTES} characters")
        yield from words
    if rest:
        yield rest


class Tokens:
    """The numbers of a simulation file, read one by one as its loader reads them."""

    def __init__(self, path):
        self.path = path
        self.file = open_input(path, "simulation file")
        self.words = words_of(self.file, path)

    def close(self):
        self.file.close()

    def take(self, kind, what):
        try:
            raw = next(self.words)
        except StopIteration:
            raise InputError(f"{self.path}: the file ends before the {what}") from None
        except OSError as error:
            raise InputError(f"cannot read the simulation file {self.path}: "
                             f"{error.strerror}") from error
        word = raw.decode("latin-1")
        try:
            if len(raw) > MAX_WORD_BYTES:
                raise ValueError(word)
            return kind(word)
        except ValueError:
            shown = word if len(word) <= 40 else word[:40] + "..."
            raise InputError(f"{self.path}: the {what} is not a number of the right kind: "
                             f"'{shown}'") from None


def read_simulation(path):
    """The area and the stations (id, x, y, heading, speed, in the file's coordinates, from
    the corner of the area) of a simulation file."""
    t = Tokens(path)
    try:
        return read_simulation_tokens(path, t)
    finally:
        t.close()


def read_simulation_tokens(path, t):
    width = t.take(float, "area width")
    height = t.take(float, "area height")
    count = t.take(int, "station count")
    header = [(float, "max path loss"), (float, "path loss factor"), (int, "data rate"),
              (int, "buffer size"), (int, "routing table size"), (float, "route lifetime"),
              (int, "discovery attempts"), (float, "discovery timeout"),
              (int, "reserved integer"), (int, "retry limit"), (float, "ack timeout"),
              (float, "end time")]
    for kind, what in header:  # read for the stations behind them; not drawn
        t.take(kind, what)
    stations = []
    taken = set()
    for index in range(max(count, 0)):
        what = f"record of station {index + 1}"
        sid = t.take(int, f"id in the {what}")
        x = t.take(float, f"x in the {what}")
        y = t.take(float, f"y in the {what}")
        heading = t.take(float, f"heading in the {what}")
        speed = t.take(float, f"speed in the {what}")
        if sid == UNASSIGNED_ID:  # the loader gives it the smallest free id
            sid = 0
            while sid in taken:
                sid += 1
        if sid in taken:
            raise InputError(f"{path}: two stations have the id {sid}")
        taken.add(sid)
        stations.append({"id": sid, "x": x, "y": y, "heading": heading, "speed": speed})
    stations.sort(key=lambda s: s["id"])
    return {"width": width, "height": height, "stations": stations}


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
        if columns is not None and header != columns:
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
    # The files hold numbers that round-trip; pandas' faster parser would change the last
    # digits.
    items = read_csv_file(path, ITEM_COLUMNS, "items file", keep_default_na=False,
                          na_values=[""], float_precision="round_trip")
    if items.empty:  # a run without traffic: pandas cannot tell the columns' type
        return items.astype(float)
    for column in ("scheduled_time", "issued", "delivered"):
        if items[column].isna().any():
            raise InputError(f"{path}: a row has no {column}")
    for column in ITEM_COLUMNS:
        if not pd.api.types.is_numeric_dtype(items[column]):
            raise InputError(f"{path}: the column {column} holds something that is not a "
                             f"number")
    return items


def read_events(path):
    events = read_csv_file(path, EVENT_COLUMNS, "events file",
                           dtype={"message_type": str, "status": str},
                           keep_default_na=False, na_values=[""],
                           float_precision="round_trip")
    if events.empty:
        return events.astype({c: float for c in EVENT_COLUMNS
                              if c not in ("message_type", "status")})
    for column, known in (("message_type", MESSAGE_TYPES), ("status", STATUSES)):
        unknown = sorted(set(events[column]) - set(known), key=str)
        if unknown:
            raise InputError(f"{path}: unknown {column} '{unknown[0]}' (known: "
                             f"{', '.join(known)})")
    for column in ("time", "from", "to", "source", "station"):
        if not pd.api.types.is_numeric_dtype(events[column]):
            raise InputError(f"{path}: the column {column} holds something that is not a "
                             f"number")
    return events


def read_summary(path):
    summary = read_json_file(path, "summary")
    if not isinstance(summary, dict) or summary.get("format") != SUMMARY_FORMAT:
        raise InputError(f"{path}: not a quillmarsh-run summary (no \"format\": "
                         f"\"{SUMMARY_FORMAT}\")")
    if summary.get("format_version") != 1:
        raise InputError(f"{path}: summary format version {summary.get('format_version')} "
                         f"is not supported (this program reads version 1)")
    return summary


# --- writing figures -----------------------------------------------------------------------

class Output:
    """Where the pictures go, in which formats, and whether their data go along."""

    def __init__(self, folder, formats, data):
        self.folder = folder
        self.formats = formats
        self.data = data
        self.written = []

    def save(self, fig, name):
        # No dates, no random ids: the same inputs give the same files.
        for fmt in self.formats:
            path = os.path.join(self.folder, f"{name}.{fmt}")
            if fmt == "svg":
                metadata = {"Date": None, "Creator": f"{PROGRAM} {VERSION}"}
            else:
                metadata = {"Software": f"{PROGRAM} {VERSION}"}
            fig.savefig(path, format=fmt, metadata=metadata, bbox_inches="tight",
                        pad_inches=0.1)
            self.written.append(path)
        plt.close(fig)

    def table(self, name, header, rows):
        if self.data:
            path = os.path.join(self.folder, f"{name}.csv")
            write_table(path, header, rows)
            self.written.append(path)


def new_figure(width=7.0, height=4.5):
    return plt.figure(figsize=(width, height), dpi=110, layout="constrained")


def plot_topology(out, sim, events, sim_path):
    """Stations at their start positions and the links that carried delivered Data packets,
    thicker for more."""
    positions = {s["id"]: (s["x"], s["y"]) for s in sim["stations"]}
    links = {}
    if events is not None:
        hops = events[(events["status"] == "delivered") & (events["message_type"] == "data")]
        for sender, receiver in zip(hops["source"], hops["station"]):
            if math.isnan(receiver):
                continue
            pair = (min(int(sender), int(receiver)), max(int(sender), int(receiver)))
            links[pair] = links.get(pair, 0) + 1
        for pair in links:
            for sid in pair:
                if sid not in positions:
                    raise InputError(f"the events file names station {sid}, which the "
                                     f"simulation file {sim_path} does not have")
    ordered = sorted(links.items())
    out.table("topology-stations", ["id", "x", "y", "heading", "speed"],
              [[s["id"], s["x"], s["y"], s["heading"], s["speed"]] for s in sim["stations"]])
    out.table("topology-links", ["station_a", "station_b", "delivered_data_hops"],
              [[a, b, n] for (a, b), n in ordered])

    w, h = sim["width"], sim["height"]
    aspect = h / w if w > 0 and h > 0 else 1.0
    fig = new_figure(8.0, min(max(5.2 * aspect, 2.5), 8.0) + 1.3)
    ax = fig.add_subplot()
    ax.add_patch(plt.Rectangle((0, 0), w, h, fill=False, linestyle="--", linewidth=0.8,
                               edgecolor="0.5", label="area"))
    most = max(links.values(), default=1)
    if ordered:
        ax.add_collection(matplotlib.collections.LineCollection(
            [[positions[a], positions[b]] for (a, b), _ in ordered],
            linewidths=[0.8 + 5.2 * n / most for _, n in ordered], colors="tab:blue",
            alpha=0.7, capstyle="round", zorder=1))
    for moving, marker, text in ((False, "o", "station at rest"),
                                 (True, "^", "moving station, at its start")):
        chosen = [s for s in sim["stations"] if (s["speed"] != 0) == moving]
        if chosen:
            ax.scatter([s["x"] for s in chosen], [s["y"] for s in chosen], s=36,
                       marker=marker, color="tab:orange", edgecolor="black", linewidth=0.6,
                       zorder=2, label=text)
    if len(sim["stations"]) <= 60:
        for s in sim["stations"]:
            ax.annotate(str(s["id"]), (s["x"], s["y"]), xytext=(4, 4),
                        textcoords="offset points", fontsize=8, zorder=3)
    if ordered:  # legend entries for the thinnest and the thickest link
        least = min(links.values())
        for n in sorted({least, most}):
            ax.plot([], [], color="tab:blue", alpha=0.7, linewidth=0.8 + 5.2 * n / most,
                    label=f"link, {n} delivered Data hop{'s' if n != 1 else ''}")
    xs = [0.0, w] + [s["x"] for s in sim["stations"]]
    ys = [0.0, h] + [s["y"] for s in sim["stations"]]
    margin = 0.04 * max(max(xs) - min(xs), max(ys) - min(ys), 1.0)
    ax.set_xlim(min(xs) - margin, max(xs) + margin)
    ax.set_ylim(min(ys) - margin, max(ys) + margin)
    ax.set_aspect("equal", adjustable="box")
    ax.set_xlabel("x, from the corner of the area (length units)")
    ax.set_ylabel("y, from the corner of the area (length units)")
    links_text = (f"{len(ordered)} links carried delivered Data packets" if events is not None
                  else "no events file: links not shown")
    ax.set_title(f"Topology: {len(sim['stations'])} stations at their start positions\n"
                 f"{links_text}", fontsize=11)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)
    out.save(fig, "topology")


def time_bins(items, bin_width):
    """(width, first bin index, last bin index, bin index of every item) by scheduled time."""
    times = list(items["scheduled_time"])
    first, last = min(times), max(times)
    width = bin_width if bin_width else nice_bin_width(first, last)
    index = [math.floor(t / width) for t in times]
    return width, min(index), max(index), index


def width_text(width):
    return format_number(width) + " s"


def plot_delivery_over_time(out, items, bin_width):
    """Delivery ratio per bin of scheduled time: of the scheduled and of the issued packets."""
    width, lo, hi, index = time_bins(items, bin_width)
    counts = {b: [0, 0, 0] for b in range(lo, hi + 1)}
    for b, issued, delivered in zip(index, items["issued"], items["delivered"]):
        counts[b][0] += 1
        counts[b][1] += int(issued)
        counts[b][2] += int(delivered)
    rows = []
    for b in range(lo, hi + 1):
        scheduled, issued, delivered = counts[b]
        rows.append([b * width, (b + 1) * width, scheduled, issued, delivered,
                     delivered / scheduled if scheduled else math.nan,
                     delivered / issued if issued else math.nan])
    out.table("delivery-ratio", ["bin_start_s", "bin_end_s", "scheduled", "issued",
                                 "delivered", "ratio_of_scheduled", "ratio_of_issued"], rows)

    fig = new_figure()
    ax = fig.add_subplot()
    starts = [r[0] for r in rows]
    ax.bar(starts, [r[5] for r in rows], width=0.9 * width, align="edge", color="tab:blue",
           alpha=0.8, label="delivered / scheduled")
    ax.scatter([r[0] + 0.45 * width for r in rows], [r[6] for r in rows], marker="D", s=22,
               color="black", zorder=3, label="delivered / issued")
    ax.set_ylim(-0.03, 1.08)
    ax.set_xlim(rows[0][0], rows[-1][1])
    ax.set_xlabel(f"scheduled time of the packet (s), bins of {width_text(width)}")
    ax.set_ylabel("delivery ratio (share, 0 to 1)")
    total = len(items)
    delivered = int(items["delivered"].sum())
    ax.set_title(f"Delivery ratio over time: {delivered} of {total} packets delivered",
                 fontsize=11)
    ax.grid(alpha=0.3)
    ax.legend(loc="best", framealpha=0.9)
    out.save(fig, "delivery-ratio")


def plot_delay_over_time(out, items, bin_width):
    """Delay of every delivered packet against its scheduled time, with the mean per bin."""
    width, lo, hi, index = time_bins(items, bin_width)
    delays = {b: [] for b in range(lo, hi + 1)}
    for b, delivered, delay in zip(index, items["delivered"], items["delay_s"]):
        if delivered and not math.isnan(delay):
            delays[b].append(float(delay))
    rows = []
    for b in range(lo, hi + 1):
        d = delays[b]
        rows.append([b * width, (b + 1) * width, len(d),
                     math.fsum(d) / len(d) if d else math.nan,
                     min(d) if d else math.nan, max(d) if d else math.nan])
    out.table("delay-over-time", ["bin_start_s", "bin_end_s", "delivered", "delay_mean_s",
                                  "delay_min_s", "delay_max_s"], rows)

    done = items[(items["delivered"] == 1) & items["delay_s"].notna()]
    fig = new_figure()
    ax = fig.add_subplot()
    ax.scatter(done["scheduled_time"], done["delay_s"], s=14, alpha=0.6, color="0.35",
               linewidth=0, label="one delivered packet", zorder=3,
               rasterized=len(done) > 5000)  # keeps the SVG of a long run small
    centres = [(r[0] + r[1]) / 2 for r in rows]
    ax.plot(centres, [r[3] for r in rows], marker="o", linewidth=2, color="tab:red",
            label=f"mean per {width_text(width)} bin")
    ax.set_xlim(rows[0][0], rows[-1][1])
    ax.set_ylim(bottom=0)
    ax.set_xlabel(f"scheduled time of the packet (s), bins of {width_text(width)}")
    ax.set_ylabel("end-to-end delay, issue to delivery (s)")
    ax.set_title(f"Delay over time: {len(done)} delivered packets", fontsize=11)
    ax.grid(alpha=0.3)
    ax.legend(loc="best")
    out.save(fig, "delay-over-time")


def plot_delay_cdf(out, items):
    """Empirical distribution function of the end-to-end delay of the delivered packets."""
    done = items[(items["delivered"] == 1) & items["delay_s"].notna()]
    delays = sorted(float(d) for d in done["delay_s"])
    n = len(delays)
    rows = [[d, (i + 1) / n] for i, d in enumerate(delays)]
    out.table("delay-cdf", ["delay_s", "cumulative_share"], rows)

    fig = new_figure()
    ax = fig.add_subplot()
    if n:
        right = delays[-1] * 1.04 if delays[-1] > 0 else 1.0
        ax.step([0.0] + delays + [right], [0.0] + [r[1] for r in rows] + [1.0], where="post",
                linewidth=2, label="delivered packets")
        median = delays[(n - 1) // 2] if n % 2 else (delays[n // 2 - 1] + delays[n // 2]) / 2
        mean = math.fsum(delays) / n
        ax.axvline(median, color="tab:green", linestyle="--", linewidth=1,
                   label=f"median {median:.4g} s")
        ax.axvline(mean, color="tab:red", linestyle=":", linewidth=1.2,
                   label=f"mean {mean:.4g} s")
        ax.legend(loc="lower right")
        ax.set_xlim(0, right)
    else:
        ax.text(0.5, 0.5, "no packet was delivered", ha="center", va="center",
                transform=ax.transAxes)
    ax.set_ylim(0, 1.02)
    ax.set_xlabel("end-to-end delay, issue to delivery (s)")
    ax.set_ylabel("share of delivered packets with at most this delay")
    ax.set_title(f"Delay distribution (CDF) of {n} delivered packets", fontsize=11)
    ax.grid(alpha=0.3)
    out.save(fig, "delay-cdf")


def plot_status(out, events, summary):
    """Transmission events by delivery status, split by message type when the events file is
    there (the summary has the totals only)."""
    if events is not None:
        counts = {(t, s): 0 for t in MESSAGE_TYPES for s in STATUSES}
        for pair, n in events.groupby(["message_type", "status"]).size().items():
            counts[pair] = int(n)
        out.table("status", ["status"] + MESSAGE_TYPES + ["total"],
                  [[s] + [counts[(t, s)] for t in MESSAGE_TYPES]
                   + [sum(counts[(t, s)] for t in MESSAGE_TYPES)] for s in STATUSES])
        source = "events file"
        series = [(MESSAGE_TYPE_TEXTS[t], [counts[(t, s)] for s in STATUSES])
                  for t in MESSAGE_TYPES]
    else:
        totals = [int(summary["transmissions"][s]["count"]) for s in STATUSES]
        out.table("status", ["status", "total"], [[s, n] for s, n in zip(STATUSES, totals)])
        source = "summary"
        series = [("all message types", totals)]

    fig = new_figure()
    ax = fig.add_subplot()
    positions = range(len(STATUSES))
    bottom = [0] * len(STATUSES)
    for label, values in series:
        ax.bar(positions, values, bottom=bottom, label=label, width=0.6)
        bottom = [b + v for b, v in zip(bottom, values)]
    for x, total in zip(positions, bottom):
        ax.annotate(str(total), (x, total), xytext=(0, 3), textcoords="offset points",
                    ha="center", fontsize=9)
    ax.set_xticks(list(positions), [STATUS_TEXTS[s] for s in STATUSES])
    ax.set_xlabel("delivery status of the transmission event")
    ax.set_ylabel("transmission events")
    ax.set_ylim(0, max(max(bottom), 1) * 1.12)
    ax.set_title(f"Transmission events by status: {sum(bottom)} events (from the {source})",
                 fontsize=11)
    ax.legend(title="message type" if events is not None else None)
    ax.grid(axis="y", alpha=0.3)
    out.save(fig, "status")


# --- several runs --------------------------------------------------------------------------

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
    """One row per complete summary.json below folder (in path order): every flattened
    figure, the parameters under their plain names, and the varied values of run.json
    (generator options among them, which a summary does not hold)."""
    paths = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        if "summary.json" in files:
            paths.append(os.path.join(root, "summary.json"))
    paths.sort()
    rows = []
    skipped = 0
    for path in paths:
        summary = read_summary(path)
        if summary.get("status") != "complete":
            skipped += 1
            continue
        row = flatten(summary)
        # A plain name is the value as quillmarsh-sweep or --set wrote it (the simulation
        # file's units), else the value the run used.
        values = sweep_values(os.path.dirname(path))
        for key in ("set", "parameters"):
            if isinstance(summary.get(key), dict):
                values = {**summary[key], **values}
        row.update({name: value for name, value in values.items() if name not in row})
        rows.append(row)
    if skipped:
        print(f"{PROGRAM}: note: left out {skipped} summar{'y' if skipped == 1 else 'ies'} "
              f"of incomplete runs", file=sys.stderr)
    if not rows:
        raise InputError(f"{folder}: no summary.json of a complete run in this folder or "
                         f"below it")
    table = pd.DataFrame(rows)
    return table


def runs_from_csv(path):
    table = read_csv_file(path, None, "results file", float_precision="round_trip")
    if table.empty:
        raise InputError(f"{path}: no runs in this file")
    return table


def numeric_or_text(column):
    """The column as numbers when every value is one, else as texts."""
    converted = pd.to_numeric(column, errors="coerce")
    if converted.notna().sum() == column.notna().sum():
        return converted, True
    return column.astype(str), False


def sort_key(value):
    return (0, value, "") if isinstance(value, (int, float)) else (1, 0, str(value))


def plot_sweep(out, runs, x, y, by, source):
    for name in [x, y] + ([by] if by else []):
        if name not in runs.columns:
            choices = ", ".join(sorted(map(str, runs.columns)))
            raise UsageError(f"the runs have no column '{name}' (they have: {choices})")
    xs, x_numeric = numeric_or_text(runs[x])
    ys = pd.to_numeric(runs[y], errors="coerce")
    if ys.notna().sum() != runs[y].notna().sum():
        raise UsageError(f"'{y}' is not a numeric figure")
    groups_by = list(numeric_or_text(runs[by])[0]) if by else [""] * len(runs)
    seeds = list(runs["seed"]) if "seed" in runs.columns else None

    grouped = {}
    for i, (xv, yv, g) in enumerate(zip(xs, ys, groups_by)):
        if (x_numeric and math.isnan(xv)) or (isinstance(g, float) and math.isnan(g)):
            continue  # a run without one of the two values
        grouped.setdefault((g, xv), []).append(i)
    rows = []
    repeated = False
    for (g, xv), members in sorted(grouped.items(), key=lambda kv: (sort_key(kv[0][0]),
                                                                     sort_key(kv[0][1]))):
        values = [float(ys.iloc[i]) for i in members]
        n, mean, sd, half = mean_confidence_interval(values)
        if seeds is not None and len({seeds[i] for i in members}) < len(members):
            repeated = True
        rows.append([g, xv, len(members), n, mean, sd, mean - half, mean + half])
    if repeated:
        print(f"{PROGRAM}: warning: some runs of the same {x} share a seed: another "
              f"parameter varies too; --by NAME draws one line per value of it",
              file=sys.stderr)
    if not rows:
        raise InputError(f"no run has a value of '{x}'")
    if all(r[3] == 0 for r in rows):
        raise InputError(f"no run has a value of '{y}'")

    name = f"{y}-vs-{x}" + (f"-by-{by}" if by else "")
    header = ([by] if by else []) + [x, "runs", "values", "mean", "sd", "ci95_low",
                                     "ci95_high"]
    out.table(name, header, [([r[0]] if by else []) + r[1:] for r in rows])

    fig = new_figure()
    ax = fig.add_subplot()
    categories = sorted({r[1] for r in rows}, key=sort_key)
    lines = sorted({r[0] for r in rows}, key=sort_key)
    # Several lines are drawn a little apart, so that their intervals do not hide each other.
    span = (max(categories) - min(categories) or 1) if x_numeric else len(categories)
    step = 0.012 * span if len(lines) > 1 else 0.0
    for k, g in enumerate(lines):
        series = [r for r in rows if r[0] == g]
        shift = (k - (len(lines) - 1) / 2) * step
        positions = [(r[1] if x_numeric else categories.index(r[1])) + shift for r in series]
        means = [r[4] for r in series]
        low = [0 if math.isnan(r[6]) else r[4] - r[6] for r in series]
        high = [0 if math.isnan(r[7]) else r[7] - r[4] for r in series]
        label = "mean over seeds, 95% confidence interval"
        if by:
            label = f"{by} = {format_number(g)}"
        ax.errorbar(positions, means, yerr=[low, high], marker="o", capsize=4, linewidth=1.5,
                    label=label)
    if not x_numeric:
        ax.set_xticks(range(len(categories)), [str(c) for c in categories])
    elif len(categories) <= 12:
        ax.set_xticks(categories, [format_number(c) for c in categories])
    elif all(float(c).is_integer() for c in categories):
        ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    ax.set_xlabel(axis_label(x))
    ax.set_ylabel(axis_label(y))
    fewest, most = min(r[3] for r in rows), max(r[3] for r in rows)
    counted = f"{fewest} to {most} runs" if fewest != most else (
        f"{most} run{'s' if most != 1 else ''}")
    ax.set_title(f"{y} against {x}\nmean of {counted} per point, 95% confidence "
                 f"interval (Student t); {len(runs)} runs from {source}", fontsize=10)
    ax.grid(alpha=0.3)
    title = None
    if by:
        title = "mean over seeds, 95% CI" + ("\n(lines set a little apart in x)"
                                             if len(lines) > 1 else "")
    ax.legend(title=title, fontsize=9, title_fontsize=9)
    out.save(fig, name)


# --- command line --------------------------------------------------------------------------

def parse_formats(text):
    formats = [f.strip().lower() for f in text.split(",") if f.strip()]
    bad = [f for f in formats if f not in FORMATS]
    if not formats or bad:
        raise argparse.ArgumentTypeError(f"expected png, svg or png,svg, not '{text}'")
    return list(dict.fromkeys(formats))


def positive_float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of seconds, not '{text}'")
    if not value > 0 or math.isinf(value):
        raise argparse.ArgumentTypeError(f"expected a positive number of seconds, not '{text}'")
    return value


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Draws the outputs of quillmarsh-run as PNG and SVG pictures.",
        epilog="Exit status: 0 when every picture is written, 1 when an input cannot be "
               "read or a file cannot be written, 2 for bad options. "
               f"'{PROGRAM} COMMAND --help' describes a command.")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {VERSION}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def common(p):
        p.add_argument("--out", metavar="DIR", default=".",
                       help="folder for the pictures, made when missing (default: the "
                            "current folder)")
        p.add_argument("--format", metavar="LIST", type=parse_formats, default=list(FORMATS),
                       help="png, svg or png,svg (default: png,svg)")
        p.add_argument("--data", action="store_true",
                       help="also write the numbers behind every picture as NAME.csv")

    run = commands.add_parser(
        "run", help="the pictures of one run",
        description="Draws one run of quillmarsh-run. Each picture is made when its inputs "
                    "are given: topology.* (stations at their start positions from --sim, "
                    "and the links that carried delivered Data packets from --events); "
                    "delivery-ratio.*, delay-over-time.* and delay-cdf.* (from --items); "
                    "status.* (transmission events by status, from --events, else the "
                    "totals from --summary).")
    run.add_argument("--sim", metavar="FILE", help="the simulation file of the run")
    run.add_argument("--summary", metavar="FILE", help="the run's --summary file (JSON)")
    run.add_argument("--items", metavar="FILE", help="the run's --items file (CSV)")
    run.add_argument("--events", metavar="FILE", help="the run's --events file (CSV)")
    run.add_argument("--bin", metavar="SECONDS", type=positive_float,
                     help="width of the time bins of the pictures over time (default: the "
                          f"smallest of 1, 2, 5 x 10^k s giving at most {MAX_TIME_BINS} bins)")
    common(run)
    run.set_defaults(handler=command_run, parser=run)

    sweep = commands.add_parser(
        "sweep", help="a summary figure against a varied parameter, over many runs",
        description="Draws a summary figure against a varied parameter: for each value the "
                    "mean over the runs (the seeds) with a 95% confidence interval (Student "
                    "t). INPUT is a results.csv (one row per run; names are its columns) or "
                    "a folder searched for summary.json files. There a name is a flattened "
                    "summary figure (delivery_ratio.of_scheduled, delay_s.mean, ...), a "
                    "header parameter (retry_limit, ...: the value given to --set, else the "
                    "value the run used; set.NAME and parameters.NAME for either), a value "
                    "varied by quillmarsh-sweep (from the run.json beside a summary) or "
                    "seed.")
    sweep.add_argument("input", metavar="INPUT", help="results.csv or a folder of runs")
    sweep.add_argument("--x", required=True, metavar="NAME", help="the varied parameter")
    sweep.add_argument("--y", required=True, metavar="FIGURE", action="append",
                       help="the summary figure to draw; repeat for several pictures")
    sweep.add_argument("--by", metavar="NAME",
                       help="a second varied parameter: one line per value of it")
    common(sweep)
    sweep.set_defaults(handler=command_sweep, parser=sweep)
    return parser


def prepare_output(args):
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        raise InputError(f"cannot make the folder {args.out}: {error}") from error
    return Output(args.out, args.format, args.data)


def command_run(args):
    if not (args.sim or args.items or args.events or args.summary):
        raise UsageError("nothing to draw: give --sim, --summary, --items and/or --events")
    sim = read_simulation(args.sim) if args.sim else None
    summary = read_summary(args.summary) if args.summary else None
    items = read_items(args.items) if args.items else None
    events = read_events(args.events) if args.events else None
    out = prepare_output(args)
    if sim is not None:
        plot_topology(out, sim, events, args.sim)
    if items is not None:
        if items.empty:
            print(f"{PROGRAM}: note: {args.items} has no traffic items: no pictures of "
                  f"delivery and delay", file=sys.stderr)
        else:
            plot_delivery_over_time(out, items, args.bin)
            plot_delay_over_time(out, items, args.bin)
            plot_delay_cdf(out, items)
    if events is not None or summary is not None:
        plot_status(out, events, summary)
    return out


def command_sweep(args):
    if os.path.isdir(args.input):
        runs, source = runs_from_folder(args.input), "summary.json files"
    else:
        runs, source = runs_from_csv(args.input), os.path.basename(args.input)
    out = prepare_output(args)
    for y in dict.fromkeys(args.y):
        plot_sweep(out, runs, args.x, y, args.by, source)
    return out


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if LIBRARY_ERROR is not None:
        print(f"{PROGRAM}: needs matplotlib and pandas for this Python ({sys.executable}): "
              f"{LIBRARY_ERROR}; on Debian: apt-get install python3-matplotlib "
              f"python3-pandas", file=sys.stderr)
        return 1
    # Reproducible SVG files: element ids come from this salt instead of random numbers.
    plt.rcParams["svg.hashsalt"] = PROGRAM
    try:
        out = args.handler(args)
    except UsageError as error:
        args.parser.print_usage(sys.stderr)
        print(f"{args.parser.prog}: error: {error}", file=sys.stderr)
        return 2
    except InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: cannot write: {error}", file=sys.stderr)
        return 1
    for path in out.written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
