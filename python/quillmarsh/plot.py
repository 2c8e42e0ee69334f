"""quillmarsh-plot: pictures of Quillmarsh runs, as PNG and SVG.

  quillmarsh-plot run --sim FILE [--summary FILE] [--items FILE] [--events FILE]
                      [--trace FILE [--snapshot TIME]] [--labels] [--out DIR]
  quillmarsh-plot sweep RESULTS.csv|FOLDER --x NAME --y FIGURE [--y FIGURE ...] [--out DIR]

"run" draws one run of quillmarsh-run: the topology, delivery ratio and delay over time, the
delay distribution and the transmission events by status. "sweep" draws a summary figure
against a varied parameter over many runs: the mean over the seeds with a 95% confidence
interval. With --data every picture gets a CSV file of the numbers it shows. Both take
--xlabel, --ylabel, --title, --logx, --logy, --size W,H, --dpi, --legend and --style FILE for
how the pictures look (quillmarsh.appearance); the words on them come from quillmarsh.labels.

From Python the plot_* functions draw into an Output (an existing folder, the formats,
whether the CSV files go along, and how the pictures look) from the tables that
quillmarsh.readers reads, or that a Simulation gives:

    look = quillmarsh.appearance.Appearance(logy=True, size=(3.4, 2.4))
    out = quillmarsh.plot.Output(".", ["png"], data=True, look=look)
    with quillmarsh.appearance.appearance_context(look):  # the base style and look.style
        quillmarsh.plot.plot_delay_cdf(out, simulation.items())

The interpreter is Debian's /usr/bin/python3, for which python3-matplotlib, python3-pandas
and python3-scipy install the libraries.
"""

import argparse
import bisect
import csv
import dataclasses
import importlib.util
import math
import os
import sys

from . import __version__, formats, labels, stats
from ._lazy import LazyModule
from .files import InputError
from .appearance import (LEGEND_PLACES, Appearance, StyleError, appearance_check_style,
                         appearance_context, appearance_figure, appearance_finish,
                         appearance_save_options)
from .aggregate import pooled_dimensions, varied_columns

# The libraries the pictures need, in the order that says which one is missing.
LIBRARIES = ("matplotlib", "pandas", "scipy")  # scipy: quillmarsh.stats, for sweeps


def backend_choose():
    """Files only, never a display: chosen on import, before any figure of the caller's."""
    try:
        import matplotlib
    except ImportError:
        return  # main() names what is missing once the command line is read
    matplotlib.use("Agg")


def matplotlib_load():
    """The parts of matplotlib that draw, imported on the first use of any: a command line
    that is refused, or --help, does without them."""
    import matplotlib.collections
    import matplotlib.pyplot
    import matplotlib.ticker  # noqa: F401


def pandas_load():
    """pandas and the readers, imported on the first use of either."""
    import pandas  # noqa: F401
    from . import readers  # noqa: F401


backend_choose()
matplotlib = LazyModule("matplotlib", matplotlib_load)
plt = LazyModule("matplotlib.pyplot", matplotlib_load)
pd = LazyModule("pandas", pandas_load)
readers = LazyModule("quillmarsh.readers", pandas_load)


def libraries_missing():
    """The first of LIBRARIES that is not installed, in its ImportError's words; None when
    all are. Nothing is imported."""
    for name in LIBRARIES:
        if importlib.util.find_spec(name) is None:
            return f"No module named '{name}'"
    return None


PROGRAM = "quillmarsh-plot"
FORMATS = ("png", "svg")
MAX_TIME_BINS = 20
# A delay CDF whose 99th percentile is this many times its median gets a logarithmic axis.
LONG_TAIL_RATIO = 10.0
# The bounds of --size (inches) and --dpi, and of the pictures' side in pixels.
MAX_INCHES = 100.0
MIN_DPI, MAX_DPI = 10, 2400
MAX_PIXELS = 30000
# The order of the bars and columns of the status picture.
MESSAGE_TYPES = list(formats.MESSAGE_TYPES)
STATUSES = list(formats.STATUSES)


class UsageError(Exception):
    """A command line that names something the inputs do not have: exit status 2."""


# --- small helpers -------------------------------------------------------------------------

def nice_bin_width(first, last, max_bins=MAX_TIME_BINS):
    """The smallest of 1, 2, 5 times a power of ten whose bins, aligned on multiples of the
    width, cover first..last in at most max_bins bins."""
    # Not matplotlib's MaxNLocator: it counts the spaces between ticks, while a packet at the
    # last tick needs a bin of its own (0 to 20 s would get 21 bins of 1 s), and its steps
    # carry rounding (0.19999999999999973), which the bin edges of --data would show.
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
    """The unit of a flattened summary figure, of a header parameter or of a quillmarsh-gen
    option; None when unknown or a pure number."""
    return labels.unit(name)


def axis_label(name):
    """The label of an axis that shows a figure: from the table of quillmarsh.labels."""
    return labels.label(name)


# --- writing figures -----------------------------------------------------------------------

class Output:
    """Where the pictures go, in which formats, whether their data go along, and how they
    look (an Appearance). With keep the figures stay open in figures, by name, for a caller
    that draws on or examines them."""

    def __init__(self, folder, formats, data, look=None, keep=False):
        self.folder = folder
        self.formats = formats
        self.data = data
        self.look = look if look is not None else Appearance()
        self.keep = keep
        self.figures = {}
        self.written = []

    def figure(self, width=7.0, height=4.5):
        """A new figure of the picture's own size, or of the size the user chose."""
        return appearance_figure(plt, self.look, width, height)

    def save(self, fig, name):
        # No dates, no random ids: the same inputs give the same files.
        for fmt in self.formats:
            path = os.path.join(self.folder, f"{name}.{fmt}")
            if fmt == "svg":
                metadata = {"Date": None, "Creator": f"{PROGRAM} {__version__}"}
            else:
                metadata = {"Software": f"{PROGRAM} {__version__}"}
            # The SVG element ids come from this salt instead of random numbers.
            with plt.rc_context({"svg.hashsalt": PROGRAM}):
                fig.savefig(path, format=fmt, metadata=metadata,
                            **appearance_save_options(self.look))
            self.written.append(path)
        if self.keep:
            self.figures[name] = fig
        else:
            plt.close(fig)

    def table(self, name, header, rows):
        if self.data:
            path = os.path.join(self.folder, f"{name}.csv")
            write_table(path, header, rows)
            self.written.append(path)


def frame_area(ax, xs, ys, origin):
    """Equal scales and limits a little beyond the points, with axis labels that say where
    the coordinates start (origin: "corner" or "centre" of the area)."""
    margin = 0.04 * max(max(xs) - min(xs), max(ys) - min(ys), 1.0)
    ax.set_xlim(min(xs) - margin, max(xs) + margin)
    ax.set_ylim(min(ys) - margin, max(ys) + margin)
    ax.set_aspect("equal", adjustable="box")
    ax.set_xlabel(labels.label(f"x_from_{origin}"))
    ax.set_ylabel(labels.label(f"y_from_{origin}"))


def plot_topology(out, sim, events, sim_path, labels=False):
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
    fig = out.figure(8.0, min(max(5.2 * aspect, 2.5), 8.0) + 1.3)
    ax = fig.add_subplot()
    ax.add_patch(plt.Rectangle((0, 0), w, h, fill=False, linestyle="--", linewidth=0.8,
                               edgecolor="0.5", label="area"))
    most = max(links.values(), default=1)
    # Thicker and darker with use, so that the busy links stand out among many stations.
    def link_colour(n):
        return (0.12, 0.47, 0.71, 0.3 + 0.6 * n / most)

    if ordered:
        ax.add_collection(matplotlib.collections.LineCollection(
            [[positions[a], positions[b]] for (a, b), _ in ordered],
            linewidths=[0.8 + 5.2 * n / most for _, n in ordered],
            colors=[link_colour(n) for _, n in ordered], capstyle="round", zorder=1))
    count = len(sim["stations"])
    size = 36 if count <= 60 else max(4.0, 36 * 60 / count)
    for moving, marker, text in ((False, "o", "station at rest"),
                                 (True, "^", "moving station, at its start")):
        chosen = [s for s in sim["stations"] if (s["speed"] != 0) == moving]
        if chosen:
            ax.scatter([s["x"] for s in chosen], [s["y"] for s in chosen], s=size,
                       marker=marker, color="tab:orange", edgecolor="black",
                       linewidth=0.6 if count <= 60 else 0.3, zorder=2, label=text)
    if labels or len(sim["stations"]) <= 60:
        for s in sim["stations"]:
            ax.annotate(str(s["id"]), (s["x"], s["y"]), xytext=(4, 4),
                        textcoords="offset points", fontsize=8, zorder=3)
    if ordered:  # legend entries for the thinnest and the thickest link
        least = min(links.values())
        for n in sorted({least, most}):
            ax.plot([], [], color=link_colour(n), linewidth=0.8 + 5.2 * n / most,
                    label=f"link, {n} delivered Data hop{'s' if n != 1 else ''}")
    xs = [0.0, w] + [s["x"] for s in sim["stations"]]
    ys = [0.0, h] + [s["y"] for s in sim["stations"]]
    frame_area(ax, xs, ys, "corner")
    links_text = (f"{len(ordered)} links carried delivered Data packets" if events is not None
                  else "no events file: links not shown")
    # Positions on a log axis would lose the area's shape: the scales stay linear.
    appearance_finish(ax, out.look, ax.get_xlabel(), ax.get_ylabel(),
                      f"Topology: {len(sim['stations'])} stations at their start positions\n"
                      f"{links_text}", log_axes="", legend={"frameon": False})
    out.save(fig, "topology")


# --- the topology from a position trace ---------------------------------------------------

SNAPSHOT_WINDOW_S = 1.0  # the links a snapshot shows, without --bin: those within ± 0.5 s


def trace_tracks(trace):
    """Each station's rows of a trace, in time order (rows of one time in file order), as
    {station: (times, xs, ys, insides)}."""
    tracks = {}
    for t, sid, x, y, inside in zip(trace["time"], trace["station"], trace["x"], trace["y"],
                                    trace["inside"]):
        track = tracks.setdefault(int(sid), ([], [], [], []))
        for column, value in zip(track, (float(t), float(x), float(y), int(inside))):
            column.append(value)
    for sid, (times, xs, ys, insides) in tracks.items():
        if any(b < a for a, b in zip(times, times[1:])):
            order = sorted(range(len(times)), key=lambda i: times[i])  # stable
            tracks[sid] = tuple([column[i] for i in order] for column in (times, xs, ys,
                                                                           insides))
    return tracks


def track_position(track, time):
    """Where a station stood at a time: on the straight line between its two rows around the
    time (a row of that very time exactly), where it left once it has left the area, at its
    first or last row before or after them."""
    times, xs, ys, insides = track
    i = bisect.bisect_right(times, time) - 1
    if i < 0:
        return xs[0], ys[0]
    if i + 1 >= len(times) or times[i] == time or not insides[i]:
        return xs[i], ys[i]
    share = (time - times[i]) / (times[i + 1] - times[i])
    return xs[i] + (xs[i + 1] - xs[i]) * share, ys[i] + (ys[i + 1] - ys[i]) * share


def traced_hops(events, tracks, data_rate, events_path, trace_path):
    """The delivered Data hops of an events file, in its order, each as (decided, delivered,
    sender, receiver, sender x, y, receiver x, y): decided is when the transmission started,
    where the range was checked, the delivered event's time less the packet's time on air."""
    hops = events[(events["status"] == "delivered") & (events["message_type"] == "data")]
    rate = float(data_rate) * 1024.0  # bytes per second; the files give KiB/s
    rows = []
    for time, size, sender, receiver in zip(hops["time"], hops["size"], hops["source"],
                                            hops["station"]):
        if math.isnan(receiver):
            continue
        sender, receiver = int(sender), int(receiver)
        for sid in (sender, receiver):
            if sid not in tracks:
                raise InputError(f"the events file {events_path} names station {sid}, which "
                                 f"the trace file {trace_path} does not have")
        decided = float(time) - float(size) / rate
        rows.append((decided, float(time), sender, receiver,
                     *track_position(tracks[sender], decided),
                     *track_position(tracks[receiver], decided)))
    return rows


def plot_topology_trace(out, sim, trace, events, data_rate, paths, snapshot=None,
                        window=SNAPSHOT_WINDOW_S, labels=False):
    """The stations as a trace has them and each delivered Data hop where its two stations
    stood when it was decided, darker for a pair of stations that carried more; or, at a
    snapshot time, the stations there and the hops decided within window / 2 of it. The
    coordinates are the trace's: the area centred on the origin."""
    tracks = trace_tracks(trace)
    ids = sorted(s["id"] for s in sim["stations"])
    if sorted(tracks) != ids:
        raise InputError(f"the trace file {paths['trace']} does not hold the stations of the "
                         f"simulation file {paths['sim']}")
    first = min(times[0] for times, *_ in tracks.values())
    last = max(times[-1] for times, *_ in tracks.values())
    if snapshot is not None and not first <= snapshot <= last:
        raise UsageError(f"--snapshot {format_number(snapshot)}: the trace covers "
                         f"{format_number(first)} to {format_number(last)} s")
    hops = [] if events is None else traced_hops(events, tracks, data_rate, paths["events"],
                                                 paths["trace"])
    if snapshot is not None:
        low, high = snapshot - window / 2, snapshot + window / 2
        hops = [h for h in hops if low <= h[0] <= high]
    uses = {}
    for h in hops:
        pair = (min(h[2], h[3]), max(h[2], h[3]))
        uses[pair] = uses.get(pair, 0) + 1
    pair_of = [(min(h[2], h[3]), max(h[2], h[3])) for h in hops]

    at = first if snapshot is None else snapshot
    places = {sid: track_position(tracks[sid], at) for sid in ids}
    inside = {}
    for sid in ids:
        times, _, _, insides = tracks[sid]
        inside[sid] = insides[max(bisect.bisect_right(times, at) - 1, 0)]
    out.table("topology-stations", ["id", "time_s", "x", "y", "inside"],
              [[sid, at, *places[sid], inside[sid]] for sid in ids])
    out.table("topology-links", ["decided_time_s", "delivered_time_s", "sender", "receiver",
                                 "sender_x", "sender_y", "receiver_x", "receiver_y",
                                 "pair_hops"],
              [[*h, uses[p]] for h, p in zip(hops, pair_of)])

    w, h = sim["width"], sim["height"]
    aspect = h / w if w > 0 and h > 0 else 1.0
    fig = out.figure(8.0, min(max(5.2 * aspect, 2.5), 8.0) + 1.3)
    ax = fig.add_subplot()
    ax.add_patch(plt.Rectangle((-w / 2, -h / 2), w, h, fill=False, linestyle="--",
                               linewidth=0.8, edgecolor="0.5", label="area"))
    xs = [-w / 2, w / 2] + [p[0] for p in places.values()]
    ys = [-h / 2, h / 2] + [p[1] for p in places.values()]
    if snapshot is None:
        moved = [[(x, y) for x, y in zip(tx, ty)] for _, tx, ty, _ in
                 (tracks[sid] for sid in ids) if len(set(zip(tx, ty))) > 1]
        if moved:
            ax.add_collection(matplotlib.collections.LineCollection(
                moved, linewidths=0.5, colors="0.6", alpha=0.6, zorder=1,
                label="a moving station's track"))
            xs += [p[0] for track in moved for p in track]
            ys += [p[1] for track in moved for p in track]
    most = max(uses.values(), default=1)
    if hops:
        # A snapshot joins the stations where they are drawn; the full picture draws every
        # hop where its stations stood, so that a moving pair leaves a fan of lines.
        if snapshot is None:
            segments = [[(h[4], h[5]), (h[6], h[7])] for h in hops]
        else:
            segments = [[places[h[2]], places[h[3]]] for h in hops]
        ax.add_collection(matplotlib.collections.LineCollection(
            segments, linewidths=0.8, colors=[(0.12, 0.47, 0.71, 0.08 + 0.72 * uses[p] / most)
                                              for p in pair_of],
            capstyle="round", zorder=2))
        xs += [x for seg in segments for x, _ in seg]
        ys += [y for seg in segments for _, y in seg]
    size = 36 if len(ids) <= 60 else max(4.0, 36 * 60 / len(ids))
    for flag, marker, text in ((1, "o", "station"), (0, "x", "station outside the area")):
        chosen = [sid for sid in ids if inside[sid] == flag]
        if chosen:
            ax.scatter([places[s][0] for s in chosen], [places[s][1] for s in chosen],
                       s=size, marker=marker, color="tab:orange",
                       edgecolor="black" if flag else None,
                       linewidth=0.6 if len(ids) <= 60 else 0.3, zorder=3,
                       label=text + (" at its start" if snapshot is None else ""))
    if labels:
        for sid in ids:
            ax.annotate(str(sid), places[sid], xytext=(3, 3), textcoords="offset points",
                        fontsize=8 if len(ids) <= 60 else 5, zorder=4)
    if hops:  # legend entries for the lightest and the darkest pair
        for n in sorted({min(uses.values()), most}):
            ax.plot([], [], color=(0.12, 0.47, 0.71, 0.08 + 0.72 * n / most), linewidth=2,
                    label=f"link of a pair with {n} delivered Data hop{'s' if n != 1 else ''}")
    frame_area(ax, xs, ys, "centre")
    if events is None:
        links_text = "no events file: links not shown"
    elif snapshot is None:
        links_text = (f"{len(hops)} delivered Data hops on {len(uses)} pairs, each where "
                      f"its stations stood when it started")
    else:
        links_text = (f"{len(hops)} delivered Data hops on {len(uses)} pairs started within "
                      f"{format_number(snapshot)} ± {format_number(window / 2)} s")
    when = ("from the trace, at their start with their tracks" if snapshot is None
            else f"at {format_number(snapshot)} s, from the trace")
    appearance_finish(ax, out.look, ax.get_xlabel(), ax.get_ylabel(),
                      f"Topology: {len(ids)} stations {when}\n{links_text}", log_axes="",
                      legend={"frameon": False})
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


def time_axis_label(width):
    return f"{labels.label('scheduled_time')}, bins of {width_text(width)}"


def positive_time(items, rows, width):
    """Where a logarithmic time axis starts: at the first packet or bin centre after 0."""
    times = [t for t in items["scheduled_time"] if t > 0]
    times += [(r[0] + r[1]) / 2 for r in rows if r[0] + r[1] > 0]
    return min(times, default=width)


def time_marks(summary):
    """What a summary marks on a time axis, as (mark, time in s, label) rows: the start and
    end of its measurement window and, for a run that was interrupted or stopped before the
    window's end, the stop. Empty for no summary or one without a window (format version 1)."""
    if not summary or not isinstance(summary.get("window"), dict):
        return []
    window = summary["window"]
    marks = [("window_start", float(window["start"]), "measurement window"),
             ("window_end", float(window["end"]), "measurement window")]
    stop = float(summary["simulated_time"])
    if summary.get("status") == "interrupted":
        marks.append(("stop", stop, f"interrupted at {stop:.6g} s"))
    elif summary.get("stopped_before_window_end"):
        marks.append(("stop", stop, f"run stopped at {stop:.6g} s"))
    return marks


def draw_time_marks(ax, marks):
    """Shades the axis outside the window and draws the stop as a labelled line; the axis
    keeps the limits it has, but reaches out to a stop beyond them."""
    if not marks:
        return
    low, high = ax.get_xlim()
    times = {mark: time for mark, time, _ in marks}
    if "stop" in times:
        margin = 0.02 * (high - low)
        low, high = min(low, times["stop"] - margin), max(high, times["stop"] + margin)
    outside = [(low, min(times["window_start"], high)), (max(times["window_end"], low), high)]
    label = "outside the measurement window"
    for start, end in outside:
        if start < end:
            ax.axvspan(start, end, color="0.5", alpha=0.18, linewidth=0, zorder=0, label=label)
            label = None  # one legend entry for both sides
    for mark, time, text in marks:
        if mark == "stop":
            ax.axvline(time, color="tab:purple", linestyle="--", linewidth=1.2, zorder=4,
                       label=text)
    ax.set_xlim(low, high)


def table_time_marks(out, marks):
    if marks:
        out.table("time-marks", ["mark", "time_s", "label"], marks)


def plot_delivery_over_time(out, items, bin_width, marks=()):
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

    fig = out.figure()
    ax = fig.add_subplot()
    starts = [r[0] for r in rows]
    ax.bar(starts, [r[5] for r in rows], width=0.9 * width, align="edge", color="tab:blue",
           alpha=0.8, label=labels.text("delivery_ratio.of_scheduled"))
    ax.scatter([r[0] + 0.45 * width for r in rows], [r[6] for r in rows], marker="D", s=22,
               color="black", zorder=3, label=labels.text("delivery_ratio.of_issued"))
    ax.set_ylim(-0.03, 1.08)
    ax.set_xlim(rows[0][0], rows[-1][1])
    total = len(items)
    delivered = int(items["delivered"].sum())
    draw_time_marks(ax, marks)
    ax.grid(alpha=0.3)
    ratios = [v for r in rows for v in r[5:7] if v > 0]
    appearance_finish(ax, out.look, time_axis_label(width), labels.label("delivery_ratio"),
                      f"Delivery ratio over time: {delivered} of {total} packets delivered",
                      floor=(positive_time(items, rows, width), min(ratios, default=None)),
                      legend={"framealpha": 0.9})
    out.save(fig, "delivery-ratio")


def plot_delay_over_time(out, items, bin_width, marks=()):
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
    fig = out.figure()
    ax = fig.add_subplot()
    ax.scatter(done["scheduled_time"], done["delay_s"], s=14, alpha=0.6, color="0.35",
               linewidth=0, label="one delivered packet", zorder=3,
               rasterized=len(done) > 5000)  # keeps the SVG of a long run small
    centres = [(r[0] + r[1]) / 2 for r in rows]
    ax.plot(centres, [r[3] for r in rows], marker="o", linewidth=2, color="tab:red",
            label=f"mean per {width_text(width)} bin")
    ax.set_xlim(rows[0][0], rows[-1][1])
    ax.set_ylim(bottom=0)
    draw_time_marks(ax, marks)
    ax.grid(alpha=0.3)
    delays = [d for d in done["delay_s"] if d > 0]
    appearance_finish(ax, out.look, time_axis_label(width), labels.label("delay_s"),
                      f"Delay over time: {len(done)} delivered packets",
                      floor=(positive_time(items, rows, width), min(delays, default=None)),
                      legend={})
    out.save(fig, "delay-over-time")


def nearest_rank(ordered, share):
    """The value of a sorted list below which the share of its values lie: the smallest value
    with at least that share at or below it."""
    return ordered[max(math.ceil(share * len(ordered)) - 1, 0)]


def long_tail(delays):
    """Whether a delay distribution has a long tail, which a linear axis would squash against
    0: the 99th percentile (nearest rank) at least LONG_TAIL_RATIO times the median, among
    positive delays. Returns (whether, that ratio)."""
    if not delays or delays[0] <= 0:
        return False, math.nan
    ratio = nearest_rank(delays, 0.99) / nearest_rank(delays, 0.5)
    return ratio >= LONG_TAIL_RATIO, ratio


def plot_delay_cdf(out, items):
    """Empirical distribution function of the end-to-end delay of the delivered packets, on
    a logarithmic delay axis when asked for, or unasked when the tail is long."""
    done = items[(items["delivered"] == 1) & items["delay_s"].notna()]
    delays = sorted(float(d) for d in done["delay_s"])
    n = len(delays)
    rows = [[d, (i + 1) / n] for i, d in enumerate(delays)]
    out.table("delay-cdf", ["delay_s", "cumulative_share"], rows)

    tailed, ratio = long_tail(delays)
    chosen = out.look.logx
    if chosen is None and tailed:
        print(f"{PROGRAM}: note: delay-cdf: a logarithmic delay axis, since the 99th "
              f"percentile of the delay is {ratio:.3g} times its median (from "
              f"{format_number(LONG_TAIL_RATIO)} on); --no-logx draws it linear",
              file=sys.stderr)
    log = chosen if chosen is not None else tailed
    positive = [d for d in delays if d > 0]
    if log and not positive:
        log = False  # no delay to put on a log axis
    fig = out.figure()
    ax = fig.add_subplot()
    if n:
        right = delays[-1] * 1.04 if delays[-1] > 0 else 1.0
        left = positive[0] / 1.25 if log else 0.0
        if log:
            right = delays[-1] * 1.25
            ax.set_xscale("log")
        ax.step([left] + delays + [right], [0.0] + [r[1] for r in rows] + [1.0],
                where="post", linewidth=2, label="delivered packets")
        median = delays[(n - 1) // 2] if n % 2 else (delays[n // 2 - 1] + delays[n // 2]) / 2
        mean = math.fsum(delays) / n
        ax.axvline(median, color="tab:green", linestyle="--", linewidth=1,
                   label=f"median {median:.4g} s")
        ax.axvline(mean, color="tab:red", linestyle=":", linewidth=1.2,
                   label=f"mean {mean:.4g} s")
        ax.set_xlim(left, right)
    else:
        ax.text(0.5, 0.5, "no packet was delivered", ha="center", va="center",
                transform=ax.transAxes)
    ax.set_ylim(0, 1.02)
    ax.grid(alpha=0.3)
    title = f"Delay distribution (CDF) of {n} delivered packets"
    if log and chosen is None:
        title += (f"\nlogarithmic delay axis: the 99th percentile is {ratio:.3g} times the "
                  f"median")
    xlabel = labels.label("delay_s") + (", logarithmic" if log else "")
    # The delay axis is done: a log scale of the picture's own choosing is set above.
    shares = [r[1] for r in rows]
    appearance_finish(ax, dataclasses.replace(out.look, logx=None), xlabel,
                      labels.label("cumulative_share"), title,
                      floor=(None, min(shares, default=None)),
                      legend={} if n else None)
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
        series = [(formats.MESSAGE_TYPES[t], [counts[(t, s)] for s in STATUSES])
                  for t in MESSAGE_TYPES]
    else:
        totals = [int(summary["transmissions"][s]["count"]) for s in STATUSES]
        out.table("status", ["status", "total"], [[s, n] for s, n in zip(STATUSES, totals)])
        source = "summary"
        series = [("all message types", totals)]

    fig = out.figure()
    ax = fig.add_subplot()
    positions = range(len(STATUSES))
    bottom = [0] * len(STATUSES)
    for label, values in series:
        ax.bar(positions, values, bottom=bottom, label=label, width=0.6)
        bottom = [b + v for b, v in zip(bottom, values)]
    for x, total in zip(positions, bottom):
        ax.annotate(str(total), (x, total), xytext=(0, 3), textcoords="offset points",
                    ha="center", fontsize=9)
    ax.set_xticks(list(positions), [formats.STATUSES[s] for s in STATUSES])
    ax.set_ylim(0, max(max(bottom), 1) * 1.12)
    ax.grid(axis="y", alpha=0.3)
    # The statuses are categories: only the counts may be on a log axis.
    appearance_finish(ax, out.look, labels.label("status"), labels.label("transmission_events"),
                      f"Transmission events by status: {sum(bottom)} events (from the "
                      f"{source})", log_axes="y", floor=(None, 1),
                      legend={"title": "message type" if events is not None else None})
    out.save(fig, "status")


# --- several runs --------------------------------------------------------------------------
def numeric_or_text(column):
    """The column as numbers when every value is one, else as texts."""
    converted = pd.to_numeric(column, errors="coerce")
    if converted.notna().sum() == column.notna().sum():
        return converted, True
    return column.astype(str), False


def sort_key(value):
    return (0, value, "") if isinstance(value, (int, float)) else (1, 0, str(value))


def sweep_pooling(runs, x, by, pool):
    """The varied dimensions that a picture of x (and by) takes together, each named in pool,
    or None when the runs do not say what was varied (a table or folder not made by
    quillmarsh-sweep). A dimension pooled without being named, or a name in pool that is not
    pooled, is a UsageError: a point over several values of a parameter is drawn only when
    asked for."""
    varied = runs.attrs.get("varied") if "varied" in runs.attrs else varied_columns(
        list(map(str, runs.columns)))
    if varied is None:
        return None
    # A varied column with one value among these runs mixes nothing.
    pooled = [d for d in pooled_dimensions(varied, [x, by])
              if d in runs.columns and runs[d].nunique(dropna=False) > 1]
    unnamed = [d for d in pooled if d not in pool]
    if unnamed:
        drawn = f"--x {x}" + (f" --by {by}" if by else "")
        raise UsageError(f"{drawn} would pool the runs of several values of "
                         f"{' and '.join(unnamed)} into one point; give "
                         f"{' '.join('--pool ' + d for d in unnamed)} to draw the mean over "
                         f"them, or draw one line per value with --by")
    for name in pool:
        if name not in pooled:
            raise UsageError(f"--pool {name}: the picture does not pool over it (it pools "
                             f"over: {', '.join(pooled) or 'nothing'})")
    return pooled


def plot_sweep(out, runs, x, y, by, source, pooled=None):
    """The picture of the figure y against x (one line per value of by): the mean over the
    runs of each point with its 95% interval. pooled names the varied dimensions whose values
    a point takes together (the title says so), None when they are not known."""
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
        n, mean, sd, half = stats.mean_confidence_interval(values)
        if seeds is not None and len({seeds[i] for i in members}) < len(members):
            repeated = True
        rows.append([g, xv, len(members), n, mean, sd, mean - half, mean + half])
    if repeated and pooled is None:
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

    fig = out.figure()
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
        label = "mean over seeds" + "".join(f" and {labels.in_sentence(labels.text(d))}"
                                            for d in pooled or []) + (
            ", 95% confidence interval")
        if by:
            label = f"{labels.text(by)} = {format_number(g)}"
        ax.errorbar(positions, means, yerr=[low, high], marker="o", capsize=4, linewidth=1.5,
                    label=label)
    if not x_numeric:
        ax.set_xticks(range(len(categories)), [str(c) for c in categories])
    elif len(categories) <= 12:
        ax.set_xticks(categories, [format_number(c) for c in categories])
    elif all(float(c).is_integer() for c in categories):
        ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    fewest, most = min(r[3] for r in rows), max(r[3] for r in rows)
    counted = f"{fewest} to {most} runs" if fewest != most else (
        f"{most} run{'s' if most != 1 else ''}")
    # The user's words for the axes, where given, are the title's words too.
    y_words = out.look.ylabel if out.look.ylabel is not None else labels.text(y)
    x_words = out.look.xlabel if out.look.xlabel is not None else labels.text(x)
    heading = (f"{y_words} against {labels.in_sentence(x_words)}\nmean of {counted} per point, "
               f"95% confidence interval (Student t); {len(runs)} runs from {source}" +
               "".join(f"\npooled over {d} ({runs[d].nunique()} values)"
                       for d in pooled or []))
    ax.grid(alpha=0.3)
    title = None
    if by:
        title = "mean over seeds, 95% CI" + ("\n(lines set a little apart in x)"
                                             if len(lines) > 1 else "")
    lows = [r[6] if not math.isnan(r[6]) else r[4] for r in rows]
    appearance_finish(ax, out.look, axis_label(x), axis_label(y), heading,
                      log_axes="xy" if x_numeric else "y",
                      floor=(min((c for c in categories if x_numeric and c > 0), default=None),
                             min((v for v in lows if v > 0), default=None)),
                      legend={"title": title})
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


def finite_float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of seconds, not '{text}'")
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a finite number of seconds, not '{text}'")
    return value


def figure_size(text):
    parts = text.split(",")
    try:
        width, height = (float(part) for part in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected W,H in inches, such as 6.4,4.8, not "
                                         f"'{text}'")
    if not all(0 < v <= MAX_INCHES for v in (width, height)):
        raise argparse.ArgumentTypeError(f"expected a width and a height above 0 and at most "
                                         f"{MAX_INCHES} inches, not '{text}'")
    return width, height


def dots_per_inch(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of dots per inch, not '{text}'")
    if not MIN_DPI <= value <= MAX_DPI:
        raise argparse.ArgumentTypeError(f"expected {MIN_DPI} to {MAX_DPI} dots per inch, not "
                                         f"'{text}'")
    return value


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Draws the outputs of quillmarsh-run as PNG and SVG pictures.",
        epilog="Exit status: 0 when every picture is written, 1 when an input cannot be "
               "read or a file cannot be written, 2 for bad options. "
               f"'{PROGRAM} COMMAND --help' describes a command.")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def common(p):
        p.add_argument("--out", metavar="DIR", default=".",
                       help="folder for the pictures, made when missing (default: the "
                            "current folder)")
        p.add_argument("--format", metavar="LIST", type=parse_formats, default=list(FORMATS),
                       help="png, svg or png,svg (default: png,svg)")
        p.add_argument("--data", action="store_true",
                       help="also write the numbers behind every picture as NAME.csv")
        look = p.add_argument_group(
            "how the pictures look", "each applies to every picture the command draws")
        look.add_argument("--xlabel", metavar="TEXT", help="the x axis' label")
        look.add_argument("--ylabel", metavar="TEXT", help="the y axis' label")
        look.add_argument("--title", metavar="TEXT", help="the title")
        look.add_argument("--logx", action=argparse.BooleanOptionalAction,
                          help="a logarithmic x axis, or with --no-logx a linear one (not "
                               "for the topology nor the statuses; the delay CDF chooses a "
                               "log axis itself when the 99th percentile of the delay is at "
                               f"least {format_number(LONG_TAIL_RATIO)} times its median)")
        look.add_argument("--logy", action=argparse.BooleanOptionalAction,
                          help="a logarithmic y axis (not for the topology)")
        look.add_argument("--size", metavar="W,H", type=figure_size,
                          help="the pictures' size in inches; the files are that size "
                               "(default: each picture's own, cut to what it draws)")
        look.add_argument("--dpi", metavar="N", type=dots_per_inch,
                          help="dots per inch of the PNG files (default: 110, or the style "
                               "file's savefig.dpi or figure.dpi)")
        look.add_argument("--legend", choices=LEGEND_PLACES, default="auto",
                          help="where the legend goes: auto (the default) inside the axes "
                               "where it covers no data, else right of them; best inside "
                               "wherever matplotlib finds least data; outside right of the "
                               "axes; none")
        look.add_argument("--style", metavar="FILE",
                          help="a matplotlib style file, applied over the pictures' own "
                               "style")

    run = commands.add_parser(
        "run", help="the pictures of one run",
        description="Draws one run of quillmarsh-run. Each picture is made when its inputs "
                    "are given: topology.* (stations at their start positions from --sim, "
                    "and the links that carried delivered Data packets from --events; with "
                    "--trace the stations' tracks and each link where its stations stood "
                    "when it was used, or with --snapshot the topology at one time); "
                    "delivery-ratio.*, delay-over-time.* and delay-cdf.* (from --items); "
                    "status.* (transmission events by status, from --events, else the "
                    "totals from --summary).")
    run.add_argument("--sim", metavar="FILE", help="the simulation file of the run")
    run.add_argument("--summary", metavar="FILE",
                     help="the run's --summary file (JSON); its measurement window and, "
                          "for a run that stopped early, its stop are marked on the time "
                          "axes")
    run.add_argument("--items", metavar="FILE", help="the run's --items file (CSV)")
    run.add_argument("--events", metavar="FILE", help="the run's --events file (CSV)")
    run.add_argument("--bin", metavar="SECONDS", type=positive_float,
                     help="width of the time bins of the pictures over time (default: the "
                          f"smallest of 1, 2, 5 x 10^k s giving at most {MAX_TIME_BINS} bins)")
    run.add_argument("--trace", metavar="FILE",
                     help="the run's --trace file (CSV): the topology draws each delivered "
                          "Data hop where its two stations stood when it started, and the "
                          "stations' tracks (needs --sim)")
    run.add_argument("--snapshot", metavar="TIME", type=finite_float,
                     help="with --trace: the topology at TIME seconds, the stations where "
                          "they were then and the Data hops started within TIME +- half "
                          "the --bin width (default: +- "
                          f"{format_number(SNAPSHOT_WINDOW_S / 2)} s)")
    run.add_argument("--labels", action="store_true",
                     help="write every station's id in the topology (without --trace the "
                          "ids are written up to 60 stations)")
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
    sweep.add_argument("--pool", metavar="NAME", action="append", default=[],
                       help="a varied parameter that neither --x nor --by draws, whose "
                            "values each point takes together; repeat for several (a "
                            "picture that would pool one that is not named is refused)")
    common(sweep)
    sweep.set_defaults(handler=command_sweep, parser=sweep)
    return parser


def prepare_output(args):
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        raise InputError(f"cannot make the folder {args.out}: {error}") from error
    return Output(args.out, args.format, args.data, args.look, args.keep)


def command_appearance(args):
    """The Appearance of a command line, its style file read and its size checked."""
    look = Appearance(xlabel=args.xlabel, ylabel=args.ylabel, title=args.title,
                      logx=args.logx, logy=args.logy, size=args.size, dpi=args.dpi,
                      legend=args.legend, style=args.style)
    if look.style:
        try:
            appearance_check_style(look.style)
        except StyleError as error:
            raise InputError(str(error)) from error
    if look.size and max(look.size) * (look.dpi or 110) > MAX_PIXELS:
        raise UsageError(f"--size {format_number(look.size[0])},"
                         f"{format_number(look.size[1])} at {format_number(look.dpi or 110)} "
                         f"dpi: more than {MAX_PIXELS} pixels a side")
    return look


def draw(args, keep=False):
    """Runs a parsed command line (of build_parser) and returns its Output; with keep its
    figures stay open in Output.figures. Raises UsageError and InputError."""
    args.look = command_appearance(args)
    args.keep = keep
    with appearance_context(args.look):
        return args.handler(args)


def command_run(args):
    if not (args.sim or args.items or args.events or args.summary):
        raise UsageError("nothing to draw: give --sim, --summary, --items and/or --events")
    if (args.trace or args.snapshot is not None) and not args.sim:
        raise UsageError("--trace and --snapshot draw the topology: give --sim too")
    if args.snapshot is not None and not args.trace:
        raise UsageError("--snapshot needs --trace")
    sim = readers.read_scenario(args.sim) if args.sim else None
    trace = readers.read_trace(args.trace) if args.trace else None
    summary = readers.read_summary(args.summary) if args.summary else None
    items = readers.read_items(args.items) if args.items else None
    events = readers.read_events(args.events) if args.events else None
    out = prepare_output(args)
    if trace is not None:
        data_rate = sim["data_rate"]
        if summary is not None and isinstance(summary.get("parameters"), dict):
            data_rate = summary["parameters"].get("data_rate", data_rate)  # after any --set
        paths = {"sim": args.sim, "trace": args.trace, "events": args.events}
        plot_topology_trace(out, sim, trace, events, data_rate, paths, args.snapshot,
                            args.bin if args.bin else SNAPSHOT_WINDOW_S, args.labels)
    elif sim is not None:
        plot_topology(out, sim, events, args.sim, args.labels)
    if items is not None:
        if items.empty:
            print(f"{PROGRAM}: note: {args.items} has no traffic items: no pictures of "
                  f"delivery and delay", file=sys.stderr)
        else:
            marks = time_marks(summary)
            table_time_marks(out, marks)
            plot_delivery_over_time(out, items, args.bin, marks)
            plot_delay_over_time(out, items, args.bin, marks)
            plot_delay_cdf(out, items)
    if events is not None or summary is not None:
        plot_status(out, events, summary)
    return out


def command_sweep(args):
    if os.path.isdir(args.input):
        runs, skipped = readers.runs_from_folder(args.input)
        if skipped:
            print(f"{PROGRAM}: note: left out {skipped} summar{'y' if skipped == 1 else 'ies'} "
                  f"of incomplete runs", file=sys.stderr)
        if runs.empty:
            raise InputError(f"{args.input}: no summary.json of a complete run in this "
                             f"folder or below it")
        source = "summary.json files"
    else:
        runs, source = readers.runs_from_csv(args.input), os.path.basename(args.input)
    pooled = None
    if args.x in runs.columns and (not args.by or args.by in runs.columns):
        pooled = sweep_pooling(runs, args.x, args.by, args.pool)
    out = prepare_output(args)
    for y in dict.fromkeys(args.y):
        plot_sweep(out, runs, args.x, y, args.by, source, pooled)
    return out


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    missing = libraries_missing()
    try:
        if missing is not None:
            raise ImportError(missing)
        out = draw(args)
    except ImportError as error:  # a library that is missing or does not load
        print(f"{PROGRAM}: needs matplotlib, pandas and scipy for this Python "
              f"({sys.executable}): {error}; on Debian: apt-get install "
              f"python3-matplotlib python3-pandas python3-scipy", file=sys.stderr)
        return 1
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
