"""Simulation.per_flow(), per_station() and series(): quillmarsh-run's --per-flow,
--per-station and --series files of the same run, with the columns of quillmarsh.formats."""

import io
import subprocess

import pandas as pd
import pytest

import quillmarsh
from quillmarsh import formats

from cases import EXAMPLES

RUNS = [
    ("chain.txt", [], {}),
    ("mobile.txt", [], {}),
    ("chain.txt", ["--window", "2:3.5"], {"window": (2, 3.5)}),
]


@pytest.mark.parametrize("sim, args, options", RUNS)
@pytest.mark.parametrize("bins", [0.5, 3.0])
def test_the_tables_are_those_of_quillmarsh_run(programs, tmp_path, sim, args, options, bins):
    files = {"per-flow": tmp_path / "f.csv", "per-station": tmp_path / "p.csv",
             "series": tmp_path / "b.csv"}
    command = [programs.run, EXAMPLES / sim, "-q", "--bins", repr(bins)] + args
    for option, path in files.items():
        command += [f"--{option}", path]
    subprocess.run(command, check=True)
    with quillmarsh.Simulation(EXAMPLES / sim, **options) as s:
        s.run()
        tables = {"per-flow": s.per_flow(), "per-station": s.per_station(),
                  "series": s.series(bins)}
    columns = {"per-flow": formats.PER_FLOW_COLUMNS, "per-station": formats.PER_STATION_COLUMNS,
               "series": formats.SERIES_COLUMNS}
    for option, path in files.items():
        expected = pd.read_csv(path)
        assert tuple(expected.columns) == columns[option]
        pd.testing.assert_frame_equal(expected, tables[option])


def test_the_series_sums_to_the_summary_at_any_width():
    with quillmarsh.Simulation(EXAMPLES / "mobile.txt") as s:
        s.run()
        summary = s.summary()
        for bins in (0.25, 1, 7.5, 1000):
            series = s.series(bins)
            assert series["delivered"].sum() == summary["scheduling"]["delivered"]["count"]
            assert series["collisions"].sum() == summary["transmissions"]["collision"]["count"]
            sent = summary["routing_overhead"]["control"]["transmissions"]
            assert series["control_transmissions"].sum() == sent["count"]
            assert series["control_bytes"].sum() == sent["bytes"]
            timed = formats.DROP_CAUSES[:3]  # the causes with a time of their own
            assert series["drops"].sum() == sum(summary["drops"][c] for c in timed)


def test_drops_per_station_add_up_to_the_summary():
    with quillmarsh.Simulation(EXAMPLES / "mobile.txt") as s:
        s.run(until=20)
        stations, summary = s.per_station(), s.summary()
    assert tuple(summary["drops"]) == formats.DROP_CAUSES
    for cause in formats.DROP_CAUSES:
        assert stations[f"drops_{cause}"].sum() == summary["drops"][cause]


def test_control_transmissions_per_station_add_up_to_the_summary():
    with quillmarsh.Simulation(EXAMPLES / "mobile.txt") as s:
        s.run(until=20)
        stations, summary = s.per_station(), s.summary()
    control = summary["routing_overhead"]["control"]
    assert stations["control_transmissions"].sum() == control["transmissions"]["count"]
    assert stations["control_bytes"].sum() == control["transmissions"]["bytes"]
    # Here most requests go on air unheard: the transmissions are not the packets received.
    assert control["transmissions"]["count"] > control["received"]["count"] > 0


@pytest.mark.parametrize("bins, error, message", [
    (0, ValueError, "bins expects a number of seconds above 0, not 0.0"),
    (-1.5, ValueError, "bins expects a number of seconds above 0, not -1.5"),
    (float("nan"), ValueError, "bins expects a number of seconds above 0, not nan"),
    (1e-9, ValueError, "makes more than 10000000 bins up to the end time"),
    ("1", TypeError, "bins must be a number of seconds, not str"),
    (True, TypeError, "bins must be a number of seconds, not bool"),
])
def test_a_bad_width_is_refused(bins, error, message):
    with quillmarsh.Simulation(EXAMPLES / "chain.txt") as s:
        with pytest.raises(error, match=message.replace("(", r"\(")):
            s.series(bins)
