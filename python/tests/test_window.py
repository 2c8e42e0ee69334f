"""Simulation(window=...) and run_many(window=...): the checks and figures of quillmarsh-run
--window."""

import json
import subprocess

import pytest

import quillmarsh

from cases import EXAMPLES


def quillmarsh_run(programs, *args, cwd):
    return subprocess.run([programs.run, *map(str, args)], cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def window_figures(items, start, end, stop):
    """Goodput, offered load and of_due counted from the items, independently of the run."""
    def inside(times):
        return (times >= start) & (times < end)
    delivered = items[(items["delivered"] == 1) & inside(items["delivery_time"])]
    scheduled = items[inside(items["scheduled_time"])]
    due = scheduled[scheduled["scheduled_time"] < stop]
    return {"goodput_bps": 8 * int(delivered["payload_bytes"].sum()) / (end - start),
            "offered_load_bps": 8 * int(scheduled["payload_bytes"].sum()) / (end - start),
            "of_due": int(due["delivered"].sum()) / len(due) if len(due) else None}


def summary_figures(summary):
    return {"goodput_bps": summary["goodput_bps"],
            "offered_load_bps": summary["offered_load_bps"],
            "of_due": summary["delivery_ratio"]["of_due"]}


# The window as the package takes it and as quillmarsh-run's --window does.
REFUSED = [
    (("5", ""), "5:"),
    (("a", "b"), "a:b"),
    ((10, 5), "10:5"),
    ((5, 5.0), "5:5.0"),
    ((-1, 5), "-1:5"),
    ((float("nan"), 5), "nan:5"),
    ((0, float("inf")), "0:inf"),
]


@pytest.mark.parametrize("window,text", REFUSED, ids=[case[1] for case in REFUSED])
def test_a_refused_window_is_refused_as_quillmarsh_run_refuses_it(programs, tmp_path, window,
                                                                  text):
    result = quillmarsh_run(programs, EXAMPLES / "chain.txt", "--window", text, cwd=tmp_path)
    assert result.returncode == 2
    expected = result.stderr.decode().splitlines()[0].removeprefix("quillmarsh-run: ")
    with pytest.raises(ValueError) as error:
        quillmarsh.Simulation(EXAMPLES / "chain.txt", window=window)
    assert str(error.value) == expected.replace("--window", "window", 1)
    with pytest.raises(ValueError) as error:
        quillmarsh.run_many([EXAMPLES / "chain.txt"], window=window)
    assert str(error.value) == expected.replace("--window", "window", 1)


@pytest.mark.parametrize("window", [5, "5:55", (1, 2, 3), (1,)])
def test_a_window_that_is_no_pair_is_refused(window):
    with pytest.raises(ValueError, match=r"window expects \(start, end\) in seconds"):
        quillmarsh.Simulation(EXAMPLES / "chain.txt", window=window)


# (example, window, end time)
RESULT_CASES = [
    ("chain.txt", (0, 3), None),
    ("chain.txt", (1.5, 100), 2.5),
    ("mobile.txt", (5, 55), None),
    ("mobile.txt", (0.25, 7), 5),
]


@pytest.mark.parametrize("name,window,end_time", RESULT_CASES,
                         ids=[f"{c[0]} {c[1][0]}:{c[1][1]}" for c in RESULT_CASES])
def test_the_figures_are_quillmarsh_runs(programs, tmp_path, name, window, end_time):
    args = [EXAMPLES / name, "--window", f"{window[0]}:{window[1]}", "--summary", "s.json"]
    if end_time is not None:
        args += ["--end-time", end_time]
    result = quillmarsh_run(programs, *args, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    expected = json.loads((tmp_path / "s.json").read_text())
    expected.pop("wall_time_s")
    with quillmarsh.Simulation(EXAMPLES / name, window=window,
                               end_time=end_time) as simulation:
        simulation.run()
        summary = simulation.summary()
        items = simulation.items()
    summary.pop("wall_time_s")
    assert summary == expected
    assert summary["window"]["start"] == window[0] and summary["window"]["end"] == window[1]
    assert summary_figures(summary) == window_figures(items, *window, summary["simulated_time"])
    [many] = quillmarsh.run_many([EXAMPLES / name], window=window, end_time=end_time)
    many.pop("wall_time_s")
    assert many == expected


def test_a_run_stopped_part_way_counts_the_items_due_before_the_stop():
    # The items are due from 1 s to 8 s.
    with quillmarsh.Simulation(EXAMPLES / "mobile.txt", window=(0.5, 40)) as simulation:
        simulation.run(until=5)
        summary = simulation.summary()
        items = simulation.items()
    stop = summary["simulated_time"]
    assert summary["status"] == "interrupted"
    assert summary["stopped_before_window_end"] is True
    assert summary["window"] == {"start": 0.5, "end": 40, "covered_end": stop}
    figures = window_figures(items, 0.5, 40, stop)
    assert summary_figures(summary) == figures
    assert figures["of_due"] == 3 / 5
    # The items due after the stop count in of_scheduled, not in of_due.
    assert summary["delivery_ratio"]["of_scheduled"] < summary["delivery_ratio"]["of_due"]


def test_the_default_window_is_the_end_time():
    with quillmarsh.Simulation(EXAMPLES / "chain.txt", end_time=30) as simulation:
        simulation.run()
        summary = simulation.summary()
    assert summary["window"]["start"] == 0 and summary["window"]["end"] == 30
