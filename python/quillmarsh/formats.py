"""What the files of quillmarsh and quillmarsh-run hold: their columns, message types,
statuses and units, read from the tables of the C++ code that writes them.

Every name here is a constant of the running extension, so a picture or a table that uses them
labels exactly what the programs of the same build write.
"""

import types

from . import _core

_TABLES = _core.format_tables()

#: The columns of the CSV log (quillmarsh -l, quillmarsh-run --log), in order.
LOG_COLUMNS = tuple(_TABLES["log_columns"])
#: The columns of quillmarsh-run --items, in order.
ITEM_COLUMNS = tuple(_TABLES["item_columns"])
#: The columns of quillmarsh-run --events, in order.
EVENT_COLUMNS = tuple(_TABLES["event_columns"])
#: The columns of quillmarsh-run --trace, in order.
TRACE_COLUMNS = tuple(_TABLES["trace_columns"])
#: The names of the trace's reason column: start, sample, leave, velocity.
TRACE_REASONS = tuple(_TABLES["trace_reasons"])
#: The columns of quillmarsh-run --per-flow, --per-station and --series, in order.
PER_FLOW_COLUMNS = tuple(_TABLES["per_flow_columns"])
PER_STATION_COLUMNS = tuple(_TABLES["per_station_columns"])
SERIES_COLUMNS = tuple(_TABLES["series_columns"])
#: The drop causes of the summary's "drops", in order (the per-station file's drops_ columns).
DROP_CAUSES = tuple(_TABLES["drop_causes"])
#: The message types: the events file's name -> the log's and the report's text, in type order.
MESSAGE_TYPES = types.MappingProxyType(dict(_TABLES["message_types"]))
#: The delivery statuses: the events file's name -> the log's text, in status order.
STATUSES = types.MappingProxyType(dict(_TABLES["statuses"]))
#: The station id that stands for no station (the station column of an event without one).
UNASSIGNED_ID = int(_TABLES["unassigned_id"])

#: The "format" and "format_version" of a quillmarsh-run summary.
SUMMARY_FORMAT = _TABLES["summary_format"]
SUMMARY_FORMAT_VERSION = int(_TABLES["summary_format_version"])
#: The format versions of the summaries that the readers take, oldest first: a version 1
#: summary has no measurement window, and its goodput is over the stop time.
SUMMARY_FORMAT_READ_VERSIONS = tuple(range(int(_TABLES["summary_format_oldest_read_version"]),
                                           SUMMARY_FORMAT_VERSION + 1))
#: The unit of each summary figure by its first key ("delay_s", "goodput_bps", ...): for an
#: object, the unit of every figure in it.
FIGURE_UNITS = types.MappingProxyType(dict(_TABLES["figure_units"]))
#: The unit of the byte counts (the "bytes" figures) of each summary object that has them:
#: "payload bytes" for "scheduling", "bytes on air" for "transmissions" and "packet_types".
BYTE_UNITS = types.MappingProxyType(dict(_TABLES["byte_units"]))
#: The unit of each header parameter, in file form ("data_rate": "1024 bytes/s"); "" for a
#: pure number.
PARAMETER_UNITS = types.MappingProxyType(dict(_TABLES["parameter_units"]))
#: The unit of each quillmarsh-gen option's value, by the option's name ("max-speed"); "" for
#: a count, a name or a flag.
GENERATOR_OPTION_UNITS = types.MappingProxyType(dict(_TABLES["generator_option_units"]))

__all__ = ["LOG_COLUMNS", "ITEM_COLUMNS", "EVENT_COLUMNS", "TRACE_COLUMNS", "TRACE_REASONS",
           "PER_FLOW_COLUMNS", "PER_STATION_COLUMNS", "SERIES_COLUMNS", "DROP_CAUSES",
           "MESSAGE_TYPES", "STATUSES", "UNASSIGNED_ID", "SUMMARY_FORMAT",
           "SUMMARY_FORMAT_VERSION", "SUMMARY_FORMAT_READ_VERSIONS", "FIGURE_UNITS",
           "BYTE_UNITS", "PARAMETER_UNITS", "GENERATOR_OPTION_UNITS", "flatten"]


def flatten(obj, sep="."):
    """A nested dict (a JSON summary, say) as one flat dict: {"a": {"b": 1}} gives
    {"a.b": 1}. Values other than dicts, lists among them, are kept as they are, in the
    order of the dict."""
    flat = {}

    def walk(prefix, value):
        if isinstance(value, dict):
            for key, inner in value.items():
                walk(f"{prefix}{sep}{key}" if prefix else str(key), inner)
        else:
            flat[prefix] = value

    walk("", obj)
    return flat
