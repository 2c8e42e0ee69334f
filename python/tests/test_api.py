"""The quillmarsh package against the programs: the same run gives the same report, log,
summary, items and events as quillmarsh and quillmarsh-run; the errors carry their messages;
a run split into pieces or stopped by Ctrl-C goes on as one run."""

import json
import os
import pydoc
import signal
import subprocess
import threading

import pandas as pd
import pytest

import quillmarsh
from cases import (SOURCE, STUDY_RANGES, completing_cases, e2e_cases,
                   outside_study_range)

EXAMPLES = SOURCE / "examples"
FINISHED_LINE = "Simulation finished, time: "


def ids(cases):
    return [case[0] for case in cases]


def console(programs, sim, path_loss, log, cwd):
    args = [str(programs.quillmarsh), "-i", str(sim)]
    if path_loss is not None:
        args += ["-p", str(path_loss)]
    args += ["-l", str(log)]
    return subprocess.run(args, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=300)


def console_report(stdout):
    """The report part of quillmarsh's standard output: what follows the finished line."""
    text = stdout.decode()
    start = text.index(FINISHED_LINE)
    return text[text.index("\n\n", start) + 2:]


def quillmarsh_run(programs, sim, path_loss, *options, cwd):
    args = [str(programs.run), str(sim), "--quiet", "--progress", "never"]
    if path_loss is not None:
        args += ["--path-loss", str(path_loss)]
    return subprocess.run(args + [str(o) for o in options], cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=300)


@pytest.mark.parametrize("name,sim,path_loss", completing_cases(), ids=ids(completing_cases()))
def test_report_and_log_are_the_programs(programs, tmp_path, name, sim, path_loss):
    result = console(programs, sim, path_loss, tmp_path / "program.csv", tmp_path)
    assert result.returncode == 0, result.stderr
    # quillmarsh's rules: some cases hold values no study means on purpose (a retry limit of
    # the lowest int).
    with quillmarsh.Simulation(sim, path_loss, log=tmp_path / "python.csv",
                               allow_any_value=True) as simulation:
        simulation.run()
        assert simulation.finished
        assert simulation.report() == console_report(result.stdout)
    assert (tmp_path / "python.csv").read_bytes() == (tmp_path / "program.csv").read_bytes()


# (example or case, seed, params, end_time)
RESULT_CASES = [
    ("chain", 1, {}, None),
    ("two_stations", 1, {"retry_limit": 2}, None),
    ("mobile", 7, {"retry_limit": 3, "ack_timeout": 0.08}, None),
    ("link_flap", 12345, {"data_rate": "32", "route_lifetime": 5.5}, 9.5),
    ("run_collision", 4294967295, {"discovery_attempts": 0}, None),
    ("run_hops_limit", 0, {}, None),
    ("run_full_buffer", 2, {"buffer_size": 600}, None),
]


def find_case(name):
    for case in completing_cases():
        if case[0] == name:
            return case
    raise KeyError(name)


@pytest.mark.parametrize("name,seed,params,end_time", RESULT_CASES,
                         ids=[case[0] for case in RESULT_CASES])
def test_results_are_quillmarsh_runs(programs, tmp_path, name, seed, params, end_time):
    _, sim, path_loss = find_case(name)
    options = ["--seed", seed, "--summary", "s.json", "--items", "i.csv", "--events", "e.csv",
               "--log", "l.csv"]
    for key, value in params.items():
        options += ["--set", f"{key}={quillmarsh.simulation._param_text(key, value)}"]
    if end_time is not None:
        options += ["--end-time", repr(end_time)]
    result = quillmarsh_run(programs, sim, path_loss, *options, cwd=tmp_path)
    assert result.returncode == 0, result.stderr

    simulation = quillmarsh.Simulation(sim, path_loss, seed=seed, params=params,
                                       end_time=end_time, log=tmp_path / "py.csv",
                                       record_events=True)
    simulation.run()
    summary = simulation.summary()
    expected = json.loads((tmp_path / "s.json").read_text())
    assert summary.pop("wall_time_s") >= 0
    expected.pop("wall_time_s")
    assert summary == expected
    assert summary["seed"] == seed
    assert simulation._items_csv() == (tmp_path / "i.csv").read_bytes()
    assert simulation._events_csv() == (tmp_path / "e.csv").read_bytes()
    pd.testing.assert_frame_equal(simulation.items(), pd.read_csv(tmp_path / "i.csv"))
    pd.testing.assert_frame_equal(simulation.events(), pd.read_csv(tmp_path / "e.csv"))
    simulation.close()
    assert (tmp_path / "py.csv").read_bytes() == (tmp_path / "l.csv").read_bytes()


def test_params_are_the_runs(tmp_path):
    simulation = quillmarsh.Simulation(EXAMPLES / "chain.txt",
                                       params={"retry_limit": 2, "data_rate": 32},
                                       end_time=30)
    params = simulation.params
    assert params["retry_limit"] == 2 and params["data_rate"] == 32
    assert params["end_time"] == 30.0 and simulation.end_time == 30.0
    assert params["area_width"] == 600.0
    assert list(params) == [row["name"] for row in quillmarsh.PARAMETERS]
    with pytest.raises(TypeError):
        params["retry_limit"] = 3
    assert quillmarsh.PARAMETERS[4]["name"] == "data_rate"
    assert quillmarsh.PARAMETERS[4]["file_unit"] == 1024


def test_a_seed_changes_the_random_sequence():
    reports = set()
    for seed in (1, 2, 3):
        with quillmarsh.Simulation(EXAMPLES / "mobile.txt", seed=seed) as simulation:
            simulation.run()
            reports.add(json.dumps(simulation.summary()["delay_s"]))
    assert len(reports) == 3


# params (and end_time) that quillmarsh-run's --set (and --end-time) refuses.
REFUSED = [
    ({"nope": 1}, None, ["--set", "nope=1"]),
    ({"data_rate": 0}, None, ["--set", "data_rate=0"]),
    ({"path_loss_factor": 0.0}, None, ["--set", "path_loss_factor=0.0"]),
    ({"retry_limit": 2.5}, None, ["--set", "retry_limit=2.5"]),
    ({"area_width": "wide"}, None, ["--set", "area_width=wide"]),
    ({"max_path_loss": -1}, None, ["--set", "max_path_loss=-1"]),
    ({"buffer_size": 2**31}, None, ["--set", f"buffer_size={2**31}"]),
    ({}, "soon", ["--end-time", "soon"]),
    ({}, float("inf"), ["--end-time", "inf"]),
]


@pytest.mark.parametrize("params,end_time,options", REFUSED,
                         ids=[" ".join(case[2]) for case in REFUSED])
def test_a_refused_setting_is_a_value_error(programs, tmp_path, params, end_time, options):
    result = quillmarsh_run(programs, EXAMPLES / "chain.txt", None, *options, cwd=tmp_path)
    assert result.returncode == 2
    expected = result.stderr.decode().splitlines()[0].removeprefix("quillmarsh-run: ")
    with pytest.raises(ValueError) as error:
        quillmarsh.Simulation(EXAMPLES / "chain.txt", params=params, end_time=end_time)
    assert str(error.value) == expected
    name = next(iter(params), "end-time")
    assert name in str(error.value)


def test_every_parameter_has_its_study_range():
    assert [row[0] for row in STUDY_RANGES] == [p["name"] for p in quillmarsh.PARAMETERS]
    rows = {p["name"]: p for p in quillmarsh.PARAMETERS}
    assert (rows["retry_limit"]["study_lowest"], rows["retry_limit"]["study_lowest_excluded"],
            rows["retry_limit"]["study_highest"]) == (1, False, 2**31 - 1)
    assert rows["end_time"]["study_lowest"] == 0 and rows["end_time"]["study_lowest_excluded"]
    assert rows["buffer_size"]["study_lowest"] == 32
    for p in quillmarsh.PARAMETERS:
        assert p["lowest"] <= p["study_lowest"] and p["study_highest"] <= p["highest"]


OUTSIDE = [(name, value, range_text) for name, refused, range_text, _ in STUDY_RANGES
           for value in refused]


@pytest.mark.parametrize("name,value,range_text", OUTSIDE,
                         ids=[f"{name}={value}" for name, value, _ in OUTSIDE])
def test_a_value_no_study_means_is_refused_as_quillmarsh_run_refuses_it(
        programs, tmp_path, name, value, range_text):
    result = quillmarsh_run(programs, EXAMPLES / "chain.txt", None, "--set", f"{name}={value}",
                            cwd=tmp_path)
    assert result.returncode == 2
    expected = outside_study_range(f"--set {name}={value}", name, value, range_text)
    assert result.stderr.decode().splitlines()[0] == f"quillmarsh-run: {expected}"
    with pytest.raises(ValueError) as error:
        quillmarsh.Simulation(EXAMPLES / "chain.txt", params={name: value})
    assert str(error.value) == expected
    with quillmarsh.Simulation(EXAMPLES / "chain.txt", params={name: value},
                               allow_any_value=True) as simulation:
        assert simulation.params[name] == float(value)


@pytest.mark.parametrize("name,edge", [(row[0], row[3]) for row in STUDY_RANGES])
def test_the_edge_of_every_range_is_taken(name, edge):
    with quillmarsh.Simulation(EXAMPLES / "chain.txt", params={name: edge}) as simulation:
        assert simulation.params[name] == float(edge)


def test_an_end_time_and_a_files_own_value_outside_the_range_are_refused(tmp_path):
    with pytest.raises(ValueError) as error:
        quillmarsh.Simulation(EXAMPLES / "chain.txt", end_time=-3)
    assert str(error.value) == outside_study_range("--end-time -3", "end_time", "-3",
                                                   "a finite number greater than 0")
    text = (EXAMPLES / "chain.txt").read_text().replace("20 5 0.05 60", "20 0 0.05 60", 1)
    assert text != (EXAMPLES / "chain.txt").read_text()
    with pytest.raises(ValueError) as error:
        quillmarsh.Simulation.from_text(text)
    assert str(error.value) == outside_study_range("'<text>'", "retry_limit", "0",
                                                   "an integer of at least 1")
    # A --set that puts the value in the range makes the file usable.
    quillmarsh.Simulation.from_text(text, params={"retry_limit": 2}).close()
    with quillmarsh.Simulation.from_text(text, allow_any_value=True) as simulation:
        assert simulation.params["retry_limit"] == 0
    summaries = quillmarsh.run_many([text], params={"end_time": 2, "retry_limit": 0},
                                    allow_any_value=True)
    assert summaries[0]["parameters"]["retry_limit"] == 0
    with pytest.raises(ValueError):
        quillmarsh.run_many([text], params={"end_time": 2})


@pytest.mark.parametrize("name,sim,path_loss", e2e_cases(1), ids=ids(e2e_cases(1)))
def test_a_file_that_cannot_load_is_a_load_error(programs, tmp_path, name, sim, path_loss):
    if name == "bad_log_device_full":
        pytest.skip("a log failure, not a load failure")
    program = console(programs, sim, path_loss, tmp_path / "log.csv", tmp_path)
    runner = quillmarsh_run(programs, sim, path_loss, cwd=tmp_path)
    with pytest.raises(quillmarsh.LoadError) as caught:
        quillmarsh.Simulation(sim, path_loss)
    error = caught.value
    assert runner.stderr.decode() == f"quillmarsh-run: {error}\n"
    if "not a regular file" not in error.message:  # the console program reads those
        assert f"Error occurred: {error.message}\n" in program.stdout.decode()
    assert error.file in (str(sim), str(path_loss))
    if error.line is not None:
        assert f"'{error.file}' at line {error.line}: " in str(error)


@pytest.mark.parametrize("what", ["fifo", "directory", "device"])
@pytest.mark.parametrize("place", ["simulation", "path loss"])
def test_an_input_that_is_no_regular_file_is_refused(programs, tmp_path, what, place):
    if what == "fifo":
        odd = tmp_path / "fifo"
        os.mkfifo(odd)
    else:
        odd = tmp_path if what == "directory" else "/dev/zero"
    sim, path_loss = (odd, None) if place == "simulation" else (EXAMPLES / "chain.txt", odd)
    runner = quillmarsh_run(programs, sim, path_loss, cwd=tmp_path)
    with pytest.raises(quillmarsh.LoadError) as caught:
        quillmarsh.Simulation(sim, path_loss)
    assert runner.stderr.decode() == f"quillmarsh-run: {caught.value}\n"
    assert caught.value.file == str(odd) and caught.value.line is None


def test_a_text_that_cannot_load_names_its_line():
    text = (EXAMPLES / "chain.txt").read_text().replace("0  100 200 0 0", "0  100 x 0 0")
    with pytest.raises(quillmarsh.LoadError) as caught:
        quillmarsh.Simulation.from_text(text)
    assert caught.value.file == "<text>"
    assert caught.value.line == 6
    assert str(caught.value).startswith("cannot load the simulation file '<text>' at line 6: ")


def test_other_errors(tmp_path):
    chain = EXAMPLES / "chain.txt"
    with pytest.raises(FileNotFoundError):
        quillmarsh.Simulation(chain, log=tmp_path / "no" / "log.csv")
    with pytest.raises(TypeError):
        quillmarsh.Simulation(chain, params={"retry_limit": True})
    with pytest.raises(ValueError, match="seed"):
        quillmarsh.Simulation(chain, seed=-1)
    with pytest.raises(ValueError, match="seed"):
        quillmarsh.Simulation(chain, seed=2**32)
    simulation = quillmarsh.Simulation(chain)
    with pytest.raises(ValueError, match="record_events"):
        simulation.events()
    with pytest.raises(ValueError, match="max_steps"):
        simulation.run(max_steps=-1)
    simulation.close()
    with pytest.raises(RuntimeError, match="closed"):
        simulation.run()
    with pytest.raises(RuntimeError, match="closed"):
        simulation.report()
    copy = tmp_path / "chain.txt"
    copy.write_bytes(chain.read_bytes())
    with pytest.raises(ValueError, match="would overwrite the simulation file"):
        quillmarsh.Simulation(copy, log=tmp_path / "." / "chain.txt")
    with pytest.raises(ValueError, match="would overwrite the path loss file"):
        quillmarsh.Simulation(chain, copy, log=copy)
    assert copy.read_bytes() == chain.read_bytes()
    full = quillmarsh.Simulation(chain, log="/dev/full")
    with pytest.raises(OSError, match="Failed to write log file"):
        full.run()


# How a run is cut into pieces: ("until", t), ("steps", n), ("step",), ("stations",).
PIECES = [
    ("chain", [("until", 1.0), ("until", 1.0), ("stations",), ("until", 2.5), ("step",),
               ("steps", 7)]),
    ("mobile", [("until", 7.0), ("stations",), ("steps", 1), ("until", 15.5), ("stations",),
                ("until", 100.0)]),
    ("link_flap", [("step",), ("step",), ("until", 4.0), ("stations",), ("steps", 50)]),
]


@pytest.mark.parametrize("name,pieces", PIECES, ids=[case[0] for case in PIECES])
def test_a_run_in_pieces_is_one_run(programs, tmp_path, name, pieces):
    _, sim, path_loss = find_case(name)
    with quillmarsh.Simulation(sim, path_loss, log=tmp_path / "whole.csv",
                               record_events=True) as whole:
        whole.run()
        expected = (whole.report(), whole._events_csv(), whole._items_csv(), whole.steps)
    with quillmarsh.Simulation(sim, path_loss, log=tmp_path / "pieces.csv",
                               record_events=True) as split:
        for piece in pieces:
            before = (split.now, split.steps)
            if piece[0] == "until":
                split.run(until=piece[1])
                assert split.finished or split.now >= piece[1]
            elif piece[0] == "steps":
                split.run(max_steps=piece[1])
                assert split.finished or split.steps == before[1] + piece[1]
            elif piece[0] == "step":
                assert split.step() == (not split.finished)
                assert split.steps == before[1] + 1
            else:
                stations = split.stations
                assert list(stations.columns) == ["id", "x", "y", "inside"]
            assert split.now >= before[0]
        assert not split.finished or name == "mobile"
        assert split.summary()["status"] == ("complete" if split.finished else "interrupted")
        split.run()
        assert (split.report(), split._events_csv(), split._items_csv(),
                split.steps) == expected
    assert (tmp_path / "pieces.csv").read_bytes() == (tmp_path / "whole.csv").read_bytes()


def test_stations():
    with quillmarsh.Simulation(EXAMPLES / "chain.txt") as chain:
        stations = chain.stations
        assert stations["id"].tolist() == [0, 1, 2, 3, 4, 5]
        # Positions are centred on the middle of the area (600 by 400).
        assert stations["x"].tolist() == [-200.0, -120.0, -40.0, 40.0, 120.0, 200.0]
        assert stations["y"].tolist() == [0.0] * 6
        assert stations["inside"].all()
    with quillmarsh.Simulation(EXAMPLES / "mobile.txt") as mobile:
        mobile.run()
        assert not mobile.stations["inside"].all()


def test_from_text_is_the_file():
    path = EXAMPLES / "mobile.txt"
    with quillmarsh.Simulation(path) as from_file:
        from_file.run()
        expected = from_file.report()
    with quillmarsh.Simulation.from_text(path.read_text(), seed=1) as from_text:
        from_text.run()
        assert from_text.report() == expected
        assert from_text.summary()["inputs"]["simulation_file"] is None


def test_ctrl_c_stops_a_run_that_can_go_on(programs, tmp_path):
    scenario = tmp_path / "long.txt"
    subprocess.run([str(programs.gen), "-o", scenario, "-n", "300", "--flows", "100",
                    "--packets", "500", "--interval", "0.2", "--width", "1400", "--height",
                    "1000", "--end-time", "200"], check=True, capture_output=True)
    simulation = quillmarsh.Simulation(scenario, record_events=True)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            simulation.run()
    finally:
        timer.cancel()
    assert not simulation.finished
    stopped_at, steps = simulation.now, simulation.steps
    assert steps > 0
    assert simulation.summary()["status"] == "interrupted"
    events = simulation.events()
    assert len(events) == simulation.summary()["log_events"]
    simulation.run(max_steps=1000)
    assert simulation.steps == steps + 1000 and simulation.now >= stopped_at
    simulation.close()


def test_help_shows_the_api():
    assert "Simulation(sim_file, path_loss=None" in quillmarsh.Simulation.__doc__
    assert "KeyboardInterrupt" in quillmarsh.Simulation.run.__doc__
    assert "quillmarsh-run" in quillmarsh.Simulation.summary.__doc__
    assert quillmarsh.__version__ in (SOURCE / "CMakeLists.txt").read_text()
    text = pydoc.render_doc(quillmarsh, renderer=pydoc.plaintext)
    assert "LoadError" in text and "record_events" in text


# quillmarsh-gen options: its command line, and generate()'s keyword arguments.
GENERATED = [
    ([], {}),
    (["-n", "50", "--placement", "grid", "--flows", "5", "--seed", "9"],
     {"stations": 50, "placement": "grid", "flows": 5, "seed": 9}),
    (["-n", "30", "--motion", "moving", "--leave-share", "0.25", "--start-spread", "2.5",
      "--end-time", "20", "--retry-limit", "3"],
     {"stations": 30, "motion": "moving", "leave_share": 0.25, "start_spread": 2.5,
      "end_time": 20, "retry_limit": 3}),
    (["-n", "12", "--pattern", "sink", "--sink", "3", "--hops-limit", "-1",
      "--data-rate", "32", "--ack-timeout", "0.125"],
     {"stations": 12, "pattern": "sink", "sink": 3, "hops_limit": -1, "data_rate": 32,
      "ack_timeout": "0.125"}),
]


@pytest.mark.parametrize("with_trace", [False, True], ids=["scenario", "with trace"])
@pytest.mark.parametrize("arguments,options", GENERATED,
                         ids=[" ".join(case[0]) or "defaults" for case in GENERATED])
def test_generate_is_quillmarsh_gen(programs, tmp_path, arguments, options, with_trace):
    command = [str(programs.gen), "-o", "sim.txt"] + arguments
    if with_trace:
        command += ["-p", "pl.txt", "--end-time", "5"]
        options = dict(options, end_time=5)
    subprocess.run(command, cwd=tmp_path, check=True, capture_output=True)
    generated = quillmarsh.generate(path_loss=with_trace, **options)
    if with_trace:
        scenario, trace = generated
        assert trace == (tmp_path / "pl.txt").read_text()
    else:
        scenario = generated
    assert scenario == (tmp_path / "sim.txt").read_text()
    with quillmarsh.Simulation.from_text(scenario) as from_text:
        from_text.run()
        with quillmarsh.Simulation(tmp_path / "sim.txt") as from_file:
            from_file.run()
            assert from_text.report() == from_file.report()


MOBILITY_MODELS = [
    {"mobility": "random-waypoint", "speed": "1:5", "pause": "0:2"},
    {"mobility": "random-direction", "speed": "2:4", "leg": "1:3"},
]


@pytest.mark.parametrize("model", MOBILITY_MODELS, ids=[m["mobility"] for m in MOBILITY_MODELS])
def test_generate_makes_the_plan_that_quillmarsh_gen_writes(programs, tmp_path, model):
    options = dict(model, stations=8, end_time=6, seed=4)
    command = [str(programs.gen), "-o", "sim.txt", "--mobility-out", "plan.txt"]
    command += [a for name, value in options.items()
                for a in (f"--{name.replace('_', '-')}", str(value))]
    subprocess.run(command, cwd=tmp_path, check=True, capture_output=True)
    scenario, trace, plan = quillmarsh.generate(mobility_out=True, **options)
    assert scenario == (tmp_path / "sim.txt").read_text()
    assert plan == (tmp_path / "plan.txt").read_text()
    assert trace is None
    with quillmarsh.Simulation(tmp_path / "sim.txt", mobility=tmp_path / "plan.txt") as run:
        run.run()
        expected = run.summary()
    [summary] = quillmarsh.run_many([(scenario, trace, plan)])
    for figures in (expected, summary):
        figures.pop("wall_time_s")
        figures["inputs"] = None  # the file names differ
    assert summary == expected


@pytest.mark.parametrize("options,expected", [
    ({"mobility": "random-waypoint"}, "writes a velocity plan: give mobility_out=True"),
    ({"mobility_out": True}, "--mobility-out needs a --mobility other than straight"),
    ({"mobility": "random-waypoint", "mobility_out": "plan.txt"}, "mobility_out is True or"),
    ({"mobility": "random-waypoint", "mobility_out": True, "path_loss": True},
     "under a path loss trace stations do not move"),
])
def test_generate_asks_for_the_plan_of_a_mobility_model(options, expected):
    with pytest.raises(ValueError, match=expected):
        quillmarsh.generate(**options)


@pytest.mark.parametrize("options,expected", [
    ({"stations": -1}, "stations"),
    ({"placement": "circle"}, "placement"),
    ({"colour": "red"}, "colour"),
    ({"output": "x.txt"}, "output"),
    ({"check": True}, "check"),
])
def test_generate_refuses_what_quillmarsh_gen_refuses(options, expected):
    with pytest.raises(ValueError, match=expected):
        quillmarsh.generate(**options)


def test_on_packet_sees_the_events_file(tmp_path):
    seen = []
    with quillmarsh.Simulation(EXAMPLES / "link_flap.txt", EXAMPLES / "link_flap_pathloss.txt",
                               record_events=True) as simulation:
        simulation.on_packet(seen.append)
        simulation.run()
        events = simulation.events()
    assert len(seen) == len(events) > 0
    frame = pd.DataFrame(seen, columns=list(events.columns))
    frame["station"] = frame["station"].astype("float64")
    pd.testing.assert_frame_equal(frame, events.astype({"station": "float64"}))


class Stop(Exception):
    pass


def test_a_raising_callback_stops_the_run():
    with quillmarsh.Simulation(EXAMPLES / "chain.txt") as whole:
        whole.run()
        expected = whole.report()
    calls = []

    def callback(event):
        calls.append(event)
        with pytest.raises(RuntimeError, match="running"):
            simulation.summary()
        if len(calls) == 10:
            raise Stop(event["time"], simulation.steps)

    with quillmarsh.Simulation(EXAMPLES / "chain.txt") as simulation:
        simulation.on_packet(callback)
        with pytest.raises(Stop) as stopped:
            simulation.run()
        assert not simulation.finished
        # The step that raised the event is complete, and no other ran.
        assert simulation.now >= stopped.value.args[0]
        assert simulation.steps == stopped.value.args[1]
        assert len(calls) == 10
        simulation.on_packet(None)
        simulation.run()
        assert len(calls) == 10
        assert simulation.report() == expected
    with pytest.raises(TypeError):
        quillmarsh.Simulation(EXAMPLES / "chain.txt").on_packet(42)


def test_run_many_is_runs_one_after_another():
    scenarios = [quillmarsh.generate(stations=40, flows=8, seed=seed) for seed in range(3)]
    scenarios += [str(EXAMPLES / "mobile.txt"), EXAMPLES / "chain.txt"]
    scenarios.append(quillmarsh.generate(stations=10, end_time=6, path_loss=True))
    options = {"seed": 5, "params": {"retry_limit": 3}}
    parallel = quillmarsh.run_many(scenarios, jobs=4, **options)
    one_by_one = quillmarsh.run_many(scenarios, jobs=1, **options)
    for summaries in (parallel, one_by_one):
        for summary in summaries:
            summary.pop("wall_time_s")
            if summary["inputs"]["path_loss_file"] is not None:  # a temporary file's name
                summary["inputs"]["path_loss_file"].pop("path")
    assert parallel == one_by_one
    assert [s["seed"] for s in parallel] == [5] * len(scenarios)
    assert parallel[3]["inputs"]["simulation_file"]["path"] == str(EXAMPLES / "mobile.txt")
    with pytest.raises(ValueError, match="log"):
        quillmarsh.run_many(scenarios, log="x.csv")


def test_the_summary_digests_the_files_as_loaded(tmp_path):
    import hashlib
    copy = tmp_path / "chain.txt"
    original = (EXAMPLES / "chain.txt").read_bytes()
    copy.write_bytes(original)
    with quillmarsh.Simulation(copy) as simulation:
        copy.write_bytes(original + b"\n")
        simulation.run()
        digest = simulation.summary()["inputs"]["simulation_file"]["sha256"]
    assert digest == hashlib.sha256(original).hexdigest()
