"""The words that quillmarsh-plot writes on its pictures: one label per figure name (a flattened
summary figure, a header parameter, a quillmarsh-gen option, a quantity of the run pictures),
with the unit that quillmarsh.formats gives for it.

    >>> labels.label("goodput_bps")
    'Goodput (bit/s)'
    >>> labels.label("delivery_ratio.of_due")
    'Delivery ratio (delivered / due)'

A name without an entry still gets a readable label, from its own words and its unit.
"""

import re

from . import formats

#: The unit that a label leaves out: the name of the text says what the number is.
NO_UNIT = ""

# A label is its text, and the name whose unit it shows: the name itself when the entry is a
# plain text, NO_UNIT for none. A unit that the text already names ("Scheduled packets") is not
# repeated.
_FIGURES = {
    "simulated_time": "Simulated time at the stop",
    "window.start": "Start of the measurement window",
    "window.end": "End of the measurement window",
    "window.covered_end": "End of the measurement window that the run covered",
    "stopped_before_window_end": ("Stopped before the window's end (1 yes, 0 no)", NO_UNIT),
    "end_time": "End time",
    "steps": "Simulation steps",
    "log_events": "Log events",
    "wall_time_s": "Wall time",
    "scheduling.scheduled.count": "Scheduled packets",
    "scheduling.scheduled.bytes": "Scheduled payload bytes",
    "scheduling.issued.count": "Issued packets",
    "scheduling.issued.bytes": "Issued payload bytes",
    "scheduling.delivered.count": "Delivered packets",
    "scheduling.delivered.bytes": "Delivered payload bytes",
    "transmissions.delivered.count": "Delivered transmissions",
    "transmissions.delivered.bytes": "Bytes on air of the delivered transmissions",
    "transmissions.collision.count": "Transmissions lost in a collision",
    "transmissions.collision.bytes": "Bytes on air lost in a collision",
    "transmissions.out_of_range.count": "Transmissions out of range",
    "transmissions.out_of_range.bytes": "Bytes on air out of range",
    "transmissions.hops_limit_reached.count": "Transmissions at the hops limit",
    "transmissions.hops_limit_reached.bytes": "Bytes on air at the hops limit",
    "delivery_ratio": "Delivery ratio",
    "delivery_ratio.of_scheduled": ("Delivery ratio (delivered / scheduled)", NO_UNIT),
    "delivery_ratio.of_issued": ("Delivery ratio (delivered / issued)", NO_UNIT),
    "delivery_ratio.of_due": ("Delivery ratio (delivered / due)", NO_UNIT),
    "delay_s": "End-to-end delay, issue to delivery",
    "delay_s.min": "Smallest end-to-end delay",
    "delay_s.mean": "Mean end-to-end delay",
    "delay_s.max": "Largest end-to-end delay",
    "path_length.min": "Shortest path",
    "path_length.mean": "Mean path length",
    "path_length.max": "Longest path",
    "throughput_bps.min": "Smallest throughput",
    "throughput_bps.average": "Average throughput",
    "throughput_bps.max": "Largest throughput",
    "goodput_bps": "Goodput",
    "offered_load_bps": "Offered load",
    "drops.buffer_full": "Data packets dropped at a full buffer",
    "drops.retry_limit": "Data packets given up at the retry limit",
    "drops.hop_limit": "Data packets stopped by their hops limit",
    "drops.route_not_found": "Data packets held without a route at the stop",
    "drops.left_area": "Data packets held by stations that left the area",
    "drops.end_of_run": "Data packets still on their way at the stop",
    "routing_overhead.control.transmissions.count": "Control packets put on air",
    "routing_overhead.control.transmissions.bytes": "Bytes on air of the control transmissions",
    "routing_overhead.control.received.count": "Control packets received",
    "routing_overhead.control.received.bytes": "Bytes on air of the control packets received",
    "routing_overhead.transmissions_per_delivered.count":
        ("Control transmissions per delivered Data packet", NO_UNIT),
    "routing_overhead.transmissions_per_delivered.bytes":
        "Control bytes on air per delivered Data packet",
    # Format version 3 counted the control packets received only.
    "routing_overhead.control.count": "Control packets received",
    "routing_overhead.control.bytes": "Bytes on air of the control packets received",
    "routing_overhead.per_delivered.count":
        ("Control packets received per delivered Data packet", NO_UNIT),
    "routing_overhead.per_delivered.bytes":
        "Control bytes on air received per delivered Data packet",
}
for _type, _text in formats.MESSAGE_TYPES.items():
    _FIGURES[f"packet_types.{_type}.count"] = f"{_text} transmissions"
    _FIGURES[f"packet_types.{_type}.bytes"] = f"{_text} bytes on air"

_PARAMETERS = {
    "area_width": "Area width",
    "area_height": "Area height",
    "max_path_loss": "Largest path loss of a link",
    "path_loss_factor": "Path loss factor",
    "data_rate": "Data rate",
    "buffer_size": "Transmit buffer size",
    "routing_table_size": "Routing table size",
    "route_lifetime": "Route lifetime",
    "discovery_attempts": "Route discovery attempts",
    "discovery_timeout": "Route discovery timeout",
    "reserved_integer": "Reserved header integer",
    "retry_limit": "Retry limit",
    "ack_timeout": "Ack timeout",
    "end_time": "End time",
}

# quillmarsh-gen's options by their names, those that a study can vary; the option that names
# a header parameter takes that parameter's label.
_GENERATOR_OPTIONS = {
    "path-loss": ("Path loss file", NO_UNIT),
    "seed": ("Generator seed", NO_UNIT),
    "stations": "Stations",
    "placement": ("Placement", NO_UNIT),
    "motion": ("Motion", NO_UNIT),
    "min-speed": "Smallest speed",
    "max-speed": "Largest speed",
    "leave-share": "Stations that leave the area",
    "flows": "Flows",
    "pattern": ("Traffic pattern", NO_UNIT),
    "sink": ("Sink station", NO_UNIT),
    "packets": "Packets per flow",
    "payload": "Payload size",
    "start": "Start of the traffic",
    "start-spread": "Spread of the flows' starts",
    "interval": "Interval between a flow's packets",
    "hops-limit": "Hops limit",
    "width": "Area width",
    "height": "Area height",
    "frame-interval": "Frame interval",
    "variation": ("Variation", NO_UNIT),
    "max-trace-bytes": "Largest trace size",
    "mobility": ("Mobility model", NO_UNIT),
    "mobility-out": ("Velocity plan file", NO_UNIT),
    "mobility-in": ("Setdest trace file", NO_UNIT),
    "speed": "Speeds of the legs",
    "pause": "Pauses after the legs",
    "leg": "Length of a random direction leg",
    "warm-up": "Warm-up of the mobility model",
    "static-share": "Stations that never move",
    "pairs": ("Fixed pairs of the flows", NO_UNIT),
    "traffic": ("Traffic model", NO_UNIT),
    "rate": "Packet rate of a flow",
    "periods": ("Distribution of the on and off periods", NO_UNIT),
    "on-time": "Mean on period",
    "off-time": "Mean off period",
    "pareto-shape": ("Shape of the Pareto periods", NO_UNIT),
    "start-step": "Step between the flows' starts",
}
for _name, _text in _PARAMETERS.items():
    _GENERATOR_OPTIONS.setdefault(_name.replace("_", "-"), _text)

# The quantities of the pictures of one run, named after the columns of their --data tables;
# each shows the unit of the figure or parameter that it is measured in.
_QUANTITIES = {
    "seed": ("Seed", NO_UNIT),
    "format_version": ("Summary format version", NO_UNIT),
    "scheduled_time": ("Scheduled time of the packet", "simulated_time"),
    "cumulative_share": ("Share of the delivered packets with at most this delay", NO_UNIT),
    "status": ("Delivery status of the transmission event", NO_UNIT),
    "transmission_events": ("Transmission events", NO_UNIT),
    "x_from_corner": ("x, from the corner of the area", "area_width"),
    "y_from_corner": ("y, from the corner of the area", "area_height"),
    "x_from_centre": ("x, from the centre of the area", "area_width"),
    "y_from_centre": ("y, from the centre of the area", "area_height"),
}

#: Every label by name: (text, the name whose unit it shows, NO_UNIT for none).
LABELS = {}
for _table in (_GENERATOR_OPTIONS, _PARAMETERS, _QUANTITIES, _FIGURES):
    for _name, _entry in _table.items():
        LABELS[_name] = _entry if isinstance(_entry, tuple) else (_entry, _name)
del _table, _name, _entry, _type, _text

__all__ = ["LABELS", "NO_UNIT", "unit", "text", "label", "in_sentence"]


def _plain(name):
    """A name of a header parameter without the prefixes of results.csv: set.NAME is the value
    given to --set, parameters.NAME the value used."""
    for prefix in ("set.", "parameters."):
        if name.startswith(prefix) and name[len(prefix):] in formats.PARAMETER_UNITS:
            return name[len(prefix):]
    return name


def unit(name):
    """The unit of a figure name, from quillmarsh.formats: of a flattened summary figure (by its
    first key, byte counts by the object's byte unit), of a header parameter or of a
    quillmarsh-gen option; None when unknown or a pure number."""
    name = _plain(name)
    for units in (formats.PARAMETER_UNITS, formats.GENERATOR_OPTION_UNITS):
        if name in units:
            return units[name] or None
    head, _, tail = name.partition(".")
    if tail == "bytes" or tail.endswith(".bytes"):
        return formats.BYTE_UNITS.get(head)
    return formats.FIGURE_UNITS.get(head)


def text(name):
    """The words of a figure name without its unit: for a title, or a legend's entry."""
    name = _plain(name)
    if name in LABELS:
        return LABELS[name][0]
    # A name without an entry (a figure newer than this table, a column of a results file):
    # its own words, "drops.buffer_full" as "Drops: buffer full".
    parts = name.split(".")
    # The first key may end in its unit's abbreviation (delay_s, goodput_bps): the unit follows.
    parts[0] = re.sub(r"_(s|bps)$", "", parts[0])
    words = [part.replace("_", " ").replace("-", " ").strip() for part in parts]
    words = [w for w in words if w] or [name]
    first = words[0][:1].upper() + words[0][1:]
    return ": ".join([first] + words[1:])


def label(name):
    """The label of an axis that shows a figure name: its words and, in parentheses, its unit
    unless the words already name it."""
    plain = _plain(name)
    words = text(plain)
    unit_of = LABELS[plain][1] if plain in LABELS else plain
    shown = unit(unit_of) if unit_of != NO_UNIT else None
    if not shown or re.search(rf"(?<!\w){re.escape(shown)}(?!\w)", words, re.IGNORECASE):
        return words
    return f"{words} ({shown})"


def in_sentence(words):
    """Words that start a label, as they read inside a sentence ("Mean delay against retry
    limit"): the first letter lowered, unless the first word is an acronym or a symbol, whose
    second letter is a capital too ("CPU time", "SNR") or which has no second letter ("N")."""
    first = words.split(" ", 1)[0]
    if len(first) < 2 or first[1].isupper() or not first[0].isupper():
        return words
    return words[0].lower() + words[1:]
