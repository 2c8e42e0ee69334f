"""quillmarsh.formats against the files the programs of the same build write."""

import csv
import json
import subprocess

import quillmarsh
from quillmarsh import formats

from cases import EXAMPLES


def header(path, sep=","):
    with open(path, newline="") as f:
        return tuple(name.strip() for name in f.readline().rstrip("\n").split(sep))


def test_columns_and_names_are_those_of_the_files(programs, tmp_path):
    log, items, events, summary = (tmp_path / n for n in ("l.csv", "i.csv", "e.csv", "s.json"))
    subprocess.run([programs.run, EXAMPLES / "chain.txt", "--log", log, "--items", items,
                    "--events", events, "--summary", summary], check=True)
    assert formats.LOG_COLUMNS == header(log)
    assert formats.ITEM_COLUMNS == header(items)
    assert formats.EVENT_COLUMNS == header(events)

    with open(events, newline="") as f:
        rows = list(csv.DictReader(f))
    assert {r["message_type"] for r in rows} <= set(formats.MESSAGE_TYPES)
    assert {r["status"] for r in rows} <= set(formats.STATUSES)
    # The log spells the same events with the texts.
    with open(log) as f:
        lines = f.readlines()[1:]
    assert {line.split(",")[1].strip() for line in lines} <= set(formats.MESSAGE_TYPES.values())
    assert {line.split(",")[8].strip() for line in lines} <= set(formats.STATUSES.values())

    data = json.loads(summary.read_text())
    assert (data["format"], data["format_version"]) == (formats.SUMMARY_FORMAT,
                                                        formats.SUMMARY_FORMAT_VERSION)
    assert list(formats.MESSAGE_TYPES) == list(data["packet_types"])
    assert set(formats.STATUSES) <= set(data["transmissions"])


def test_every_figure_and_parameter_has_its_unit(programs, tmp_path):
    summary = tmp_path / "s.json"
    subprocess.run([programs.run, EXAMPLES / "chain.txt", "--summary", summary], check=True)
    data = json.loads(summary.read_text())
    provenance = {"format", "format_version", "program", "version", "status", "inputs", "seed",
                  "set", "parameters"}
    assert set(data) - provenance == set(formats.FIGURE_UNITS)
    with_bytes = {key for key, value in data.items()
                  if any(name.endswith(".bytes") for name in formats.flatten({key: value}))}
    assert set(formats.BYTE_UNITS) == with_bytes
    assert set(formats.PARAMETER_UNITS) == {p["name"] for p in quillmarsh.PARAMETERS}
    assert set(formats.PARAMETER_UNITS) == set(data["parameters"])
    assert formats.PARAMETER_UNITS["data_rate"] == "1024 bytes/s"

    listing = subprocess.run([programs.gen, "--list-options"], check=True, capture_output=True,
                             text=True).stdout
    assert list(formats.GENERATOR_OPTION_UNITS) == [line.split()[0] for line in
                                                    listing.splitlines()]
    assert formats.GENERATOR_OPTION_UNITS["end-time"] == formats.PARAMETER_UNITS["end_time"]


def test_flatten():
    nested = {"a": {"b": 1, "c": {"d": None}}, "e": [1, 2], "f": {}, "g": "x"}
    assert formats.flatten(nested) == {"a.b": 1, "a.c.d": None, "e": [1, 2], "g": "x"}
    assert list(formats.flatten(nested)) == ["a.b", "a.c.d", "e", "g"]
    assert formats.flatten({"a": {"b": 1}}, sep="/") == {"a/b": 1}


def test_version_is_the_programs(programs):
    shown = subprocess.run([programs.run, "--version"], check=True, capture_output=True,
                           text=True).stdout
    assert shown == f"quillmarsh-run (Quillmarsh) {quillmarsh.__version__}\n"
