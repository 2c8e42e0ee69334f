"""Scenarios as quillmarsh-gen writes them, and many independent runs on parallel threads."""

import os
import tempfile

from . import _core
from .simulation import Simulation, _param_text

# quillmarsh-gen's options that do not describe a scenario.
_NOT_SCENARIO_OPTIONS = {"help", "version", "list-options", "check", "output", "path-loss"}


def generate(*, path_loss=False, **options):
    """The text of a scenario as quillmarsh-gen writes it, byte for byte.

    The keyword arguments are quillmarsh-gen's long options with '_' for '-' (stations=200,
    placement="grid", start_spread=2.5, seed=7, ...), checked by its own parser: a refused one
    raises ValueError with its message. With path_loss=True a path loss trace is made too, and
    (scenario, trace) is returned; Simulation.from_text(scenario) loads the scenario.
    """
    arguments = []
    for name, value in options.items():
        option = name.replace("_", "-")
        if option in _NOT_SCENARIO_OPTIONS or isinstance(value, bool):
            raise ValueError(f"generate: '{name}' is not an option of the scenario")
        arguments.append(f"--{option}={_param_text(name, value)}")
    result = _core._generate(arguments, bool(path_loss))
    if path_loss:
        return result[0].decode(), result[1].decode()
    return result.decode()


def _run_one(scenario, options):
    path_loss = options.pop("path_loss", None)
    if isinstance(scenario, tuple):  # (scenario text, trace text) from generate(path_loss=True)
        scenario, trace = scenario
        handle, trace_path = tempfile.mkstemp(prefix="quillmarsh-", suffix="_pathloss.txt")
        try:
            with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
                out.write(trace)
            return _run_one(scenario, dict(options, path_loss=trace_path))
        finally:
            os.unlink(trace_path)
    if isinstance(scenario, str) and "\n" in scenario:
        simulation = Simulation.from_text(scenario, path_loss, **options)
    else:
        simulation = Simulation(scenario, path_loss, **options)
    with simulation:
        simulation.run()
        return simulation.summary()


def run_many(scenarios, jobs=None, **options):
    """Runs independent simulations in parallel threads and returns their summaries (dicts
    as Simulation.summary() gives) in the order given.

    Each scenario is a file name, a scenario text (as generate() returns it) or a
    (scenario, trace) pair from generate(path_loss=True); options are those of Simulation
    (seed, params, end_time, window, path_loss, allow_any_value) and apply to every run. jobs
    is the number of threads (default: os.cpu_count()); the runs release the interpreter's
    lock, so each thread has a core. The first failure is raised once every started run has ended.
    """
    from concurrent.futures import ThreadPoolExecutor

    if "log" in options or "record_events" in options:
        raise ValueError("run_many: every run would share the log; run a Simulation for it")
    scenarios = list(scenarios)
    jobs = jobs or os.cpu_count() or 1
    if jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(_run_one, scenario, dict(options)) for scenario in scenarios]
        return [future.result() for future in futures]
