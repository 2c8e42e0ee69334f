"""quillmarsh-run --trace against the library's own station positions, step by step."""

import csv
import subprocess

import pytest

import quillmarsh
from quillmarsh import formats

from cases import EXAMPLES


def read_trace(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        assert tuple(next(reader)) == formats.TRACE_COLUMNS
        return [(float(t), int(s), float(x), float(y), i == "1", reason)
                for t, s, x, y, i, reason in reader]


@pytest.fixture(scope="module")
def moving_scenario(programs, tmp_path_factory):
    path = tmp_path_factory.mktemp("trace") / "moving.txt"
    subprocess.run([programs.gen, "-o", path, "-n", "25", "--motion", "moving", "--seed", "7",
                    "--min-speed", "5", "--max-speed", "20"], check=True)
    return path


def placed(sim):
    return {int(r.id): (float(r.x), float(r.y), bool(r.inside))
            for r in sim.stations.itertuples()}


@pytest.mark.parametrize("scenario", ["mobile", "chain", "generated"])
def test_every_row_is_where_the_library_has_the_station(programs, tmp_path, scenario,
                                                        moving_scenario):
    sim_file = moving_scenario if scenario == "generated" else EXAMPLES / f"{scenario}.txt"
    trace = tmp_path / "t.csv"
    subprocess.run([programs.run, sim_file, "--trace", trace, "--trace-interval", "0.25", "-q"],
                   check=True)
    rows = read_trace(trace)
    assert {r[5] for r in rows} <= set(formats.TRACE_REASONS)
    assert [r[0] for r in rows] == sorted(r[0] for r in rows)
    with quillmarsh.Simulation(sim_file) as sim:
        start = placed(sim)
        starts = [r for r in rows if r[5] == "start"]
        assert {r[1]: (r[2], r[3], r[4]) for r in starts} == start
        samples = [r for r in rows if r[5] == "sample"]
        leaves = [r for r in rows if r[5] == "leave"]
        checked = 0
        left = set()
        while True:
            now = sim.now
            # The positions of the last step, moved on to each sample time before this step.
            while checked < len(samples) and (samples[checked][0] < now or sim.finished):
                t, station, x, y, inside, _ = samples[checked]
                assert (x, y, inside) == sim._station_position_at(station, t), samples[checked]
                checked += 1
            if sim.finished:
                break
            sim.step()
            for t, station, x, y, inside, _ in (r for r in leaves if r[0] == now):
                # A leave row is the station's record after the step that found it outside.
                assert (x, y, inside) == placed(sim)[station]
                left.add(station)
        assert checked == len(samples)
        assert left == {r[1] for r in leaves}
        assert left == {s for s, (_, _, inside) in placed(sim).items() if not inside} - {
            s for s, (_, _, inside) in start.items() if not inside}
        # One sample of every station at each multiple of the interval up to the stop time.
        stop = min(sim.now, sim.end_time)
        times = sorted({r[0] for r in samples})
        assert times == [k * 0.25 for k in range(1, int(stop / 0.25) + 1) if k * 0.25 <= stop]
        assert len(samples) == len(times) * len(start)


def test_the_placing_hook_gives_the_records_after_a_step(moving_scenario):
    """The hook the first test trusts: at the time of the last step it gives the position
    the step left in the station's record."""
    with quillmarsh.Simulation(moving_scenario) as sim:
        for _ in range(40):
            now = sim.now
            sim.step()
            for station, (x, y, inside) in placed(sim).items():
                assert sim._station_position_at(station, now) == (x, y, inside)


def test_a_station_that_leaves_gets_its_leave_row(programs, tmp_path):
    trace = tmp_path / "t.csv"
    subprocess.run([programs.run, EXAMPLES / "mobile.txt", "--trace", trace, "-q"], check=True)
    rows = read_trace(trace)
    leaves = [r for r in rows if r[5] == "leave"]
    assert leaves, "mobile.txt has stations that leave the area"
    followed = 0
    for t, station, x, y, inside, _ in leaves:
        assert not inside
        later = [r for r in rows if r[1] == station and r[0] > t]
        # It stays where it left, outside (the last to leave may end the run).
        assert all((r[2], r[3], r[4]) == (x, y, False) for r in later)
        followed += 1 if later else 0
        before = [r for r in rows if r[1] == station and r[0] < t]
        assert all(r[4] for r in before)
    assert followed > 0
